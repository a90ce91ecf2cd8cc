// Runs the built installer the way a user or a packaging script does.
#include "testenvironment.h"

#include "core/installerinfo.h"
#include "platform/registry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void debugLogIsWrittenAndAppended();
    void noLogWithoutDebug();
    void chineseDirArrivesIntact();
    void laterStartLeavesTheWindowAlone();
    void laterSilentStartDuringSilentInstallation();
    void undecodableDirRefused();

private:
    void start(QProcess &process, const QStringList &arguments,
               const QString &program = QStringLiteral(INSTALLER_PATH));
    int run(const QStringList &arguments, int timeoutMs = 60000,
            const QString &program = QStringLiteral(INSTALLER_PATH));
    bool waitForSessionFile(const QString &suffix) const;
    QByteArray logText() const;

    std::unique_ptr<IsolatedEnvironment> m_dir;
    QString m_errors; // standard error of the last run
};

void TestEntry::init()
{
    m_dir = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_dir->isValid());
}

void TestEntry::start(QProcess &process, const QStringList &arguments, const QString &program)
{
    process.setWorkingDirectory(m_dir->root());
    process.start(program, arguments);
}

int TestEntry::run(const QStringList &arguments, int timeoutMs, const QString &program)
{
    QProcess process;
    start(process, arguments, program);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    m_errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

// The running installer's lock or socket in the isolated session folder.
bool TestEntry::waitForSessionFile(const QString &suffix) const
{
    const QDir session(m_dir->path(QStringLiteral("run")));
    const QDeadlineTimer deadline(30000);
    while (session.entryList({QLatin1Char('*') + suffix}, QDir::System | QDir::Files).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray TestEntry::logText() const
{
    QFile log(m_dir->path(QStringLiteral("TarvikInstaller.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// An empty "/DIR=" ends a silent run at once, before any installation.
void TestEntry::debugLogIsWrittenAndAppended()
{
    const QStringList arguments { QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=") };
    QCOMPARE(run(arguments), 1);
    const QByteArray first = logText();
    QVERIFY(!first.isEmpty());
    const QRegularExpression line(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3} File:\(core/commandline\.cpp\) Line:\(\d+\) Function:\(main\) Info:日志初始化成功$)"));
    QVERIFY2(line.match(QString::fromUtf8(first.split('\n').first())).hasMatch(), first.constData());

    QCOMPARE(run(arguments), 1);
    const QByteArray both = logText();
    QVERIFY(both.startsWith(first));
    QCOMPARE(both.count("Info:日志初始化成功"), 2);
}

void TestEntry::noLogWithoutDebug()
{
    QCOMPARE(run({ QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") }), 1);
    QVERIFY(!QFile::exists(m_dir->path(QStringLiteral("TarvikInstaller.log"))));
}

void TestEntry::chineseDirArrivesIntact()
{
    // A folder below a plain file cannot be created, so the run stops after logging it.
    QFile blocker(m_dir->path(QStringLiteral("文件")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = blocker.fileName() + QStringLiteral("/泽托 加速器");
    QCOMPARE(run({ QStringLiteral("/DEBUG"), QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + target }), 1);
    QVERIFY2(QString::fromUtf8(logText()).contains(QStringLiteral("Info:创建文件夹失败（%1）").arg(target)),
             logText().constData());
}

// A later start, whatever it asks for, only wakes the first and leaves at once
// with 0, because the window answers.
void TestEntry::laterStartLeavesTheWindowAlone()
{
    QProcess first;
    start(first, {QStringLiteral("/DIR=") + m_dir->path(QStringLiteral("first"))});
    QVERIFY(waitForSessionFile(QStringLiteral(".socket")));

    const QString other = m_dir->path(QStringLiteral("second"));
    QCOMPARE(run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=") + other}, 10000), 0);
    QVERIFY(!QFileInfo::exists(other));
    QVERIFY(!QFileInfo::exists(m_dir->path(QStringLiteral("TarvikInstaller.log"))));
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// A silent installation runs no event loop, so a later start gets no answer: it
// gives up after its time-out with 0 and installs nothing.
void TestEntry::laterSilentStartDuringSilentInstallation()
{
    // The first waits in its registration for the registry, which this test
    // holds, while it holds the guard. A recorded install location spares
    // both starts the registry write they would otherwise make before it.
    const QString firstDir = m_dir->path(QStringLiteral("first"));
    Platform::RegistryKey key(InstallerInfo::instance()->uninstallKeyPath(), Platform::RegistryView::Bits64);
    QVERIFY(key.setString(QStringLiteral("InstallLocation"), firstDir));
    const int registry = ::open(QFile::encodeName(m_dir->path(QStringLiteral("registry"))).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(registry >= 0);
    QCOMPARE(::flock(registry, LOCK_EX), 0);
    QProcess first;
    start(first, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=") + firstDir});
    const bool guarded = waitForSessionFile(QStringLiteral(".lock"));

    const QString secondDir = m_dir->path(QStringLiteral("second"));
    const int second = guarded ? run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + secondDir}, 10000) : -1;
    ::close(registry);
    QVERIFY(guarded);
    QCOMPARE(second, 0);
    QVERIFY(!QFileInfo::exists(secondDir));

    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    const QString lines = QString::fromUtf8(logText());
    QVERIFY2(lines.contains(QStringLiteral("静默安装完成")), qPrintable(lines));
    QVERIFY(QFileInfo::exists(firstDir + QStringLiteral("/zelto.exe")));
}

// Read as UTF-8, the Latin-1 "café" would name another folder than the one given.
void TestEntry::undecodableDirRefused()
{
    const QString shell = QStringLiteral(R"sh(exec "$0" /VERYSILENT /DEBUG "/DIR=$(printf '%s/caf\351' "$1")")sh");
    QCOMPARE(run({QStringLiteral("-c"), shell, QStringLiteral(INSTALLER_PATH), m_dir->root()}, 60000,
                 QStringLiteral("/bin/sh")),
             1);
    QVERIFY2(m_errors.contains(QStringLiteral("安装路径不是有效的UTF-8文本")), qPrintable(m_errors));
    QVERIFY2(QString::fromUtf8(logText()).contains(QStringLiteral("安装路径不是有效的UTF-8文本")), logText().constData());
    QCOMPARE(QDir(m_dir->root()).entryList({QStringLiteral("caf*")}, QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
