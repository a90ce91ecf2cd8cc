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

#include <QDirIterator>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A user with no other process: the thread limit counts its threads only.
constexpr uid_t kBareUid = 4245;

// Runs as the bare user, allowed this many threads in all.
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(rlim_t threads)
        : m_threads(threads)
    {
    }

protected:
    void setupChildProcess() override
    {
        const rlimit limit{m_threads, m_threads};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kBareUid) != 0
            || ::setuid(kBareUid) != 0)
            ::_exit(125);
    }

private:
    rlim_t m_threads;
};

} // namespace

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
    void guardThatCannotBeSetUpIsNotSuccess();
    void homeRefusedAsSilentTarget();
    void folderOthersCanChangeRefusedAsSilentTarget();
    void tooLittleSpaceRefusedUpFront();
    void windowWithoutItsThreads_data();
    void windowWithoutItsThreads();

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
    // Without this the state stays Starting until an event loop runs.
    QVERIFY(process.waitForStarted(-1));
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
    const QStringList arguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=")};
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
    QCOMPARE(run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=")}), 1);
    QVERIFY(!QFile::exists(m_dir->path(QStringLiteral("TarvikInstaller.log"))));
}

void TestEntry::chineseDirArrivesIntact()
{
    // A folder below a plain file cannot be created, so the run stops after logging it.
    QFile blocker(m_dir->path(QStringLiteral("文件")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = blocker.fileName() + QStringLiteral("/泽托 加速器");
    QCOMPARE(run({QStringLiteral("/DEBUG"), QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + target}), 1);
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
    QVERIFY2(QString::fromUtf8(logText()).contains(QStringLiteral("安装路径不是有效的UTF-8文本")),
             logText().constData());
    QCOMPARE(QDir(m_dir->root()).entryList({QStringLiteral("caf*")}, QDir::AllEntries), QStringList());
}

// A session folder the installer may not write (here: its own, read-only)
// leaves no lock: it says why and ends with its own exit code, not 0.
void TestEntry::guardThatCannotBeSetUpIsNotSuccess()
{
    constexpr uid_t kOtherUser = 65534;
    const QString session = m_dir->path(QStringLiteral("read-only-run"));
    QVERIFY(QDir().mkpath(session));
    QStringList command{QStringLiteral(INSTALLER_PATH)};
    if (::geteuid() == 0) {
        // Root writes anywhere: the run is nobody's, in nobody's folder.
        const QStringList asOtherUser{QStringLiteral("--reuid=%1").arg(kOtherUser),
                                      QStringLiteral("--regid=%1").arg(kOtherUser), QStringLiteral("--clear-groups")};
        if (QProcess::execute(QStringLiteral("setpriv"),
                              asOtherUser + QStringList{QStringLiteral("test"), QStringLiteral("-x"), command.first()})
            != 0)
            QSKIP("The installer lies in a folder other users cannot enter");
        QVERIFY(::chown(QFile::encodeName(session).constData(), kOtherUser, kOtherUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_dir->root()).constData(), 0711) == 0);
        command = asOtherUser + command;
        command.prepend(QStringLiteral("setpriv"));
    }
    QVERIFY(::chmod(QFile::encodeName(session).constData(), 0500) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session));
    const QString dir = m_dir->path(QStringLiteral("guarded"));
    const int code = run(command.mid(1) + QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + dir},
                         60000, command.first());
    QCOMPARE(code, 3);
    QVERIFY2(m_errors.contains(QStringLiteral("无法创建锁文件")), qPrintable(m_errors));
    QVERIFY(!QFileInfo::exists(dir));
}

// Uninstalling deletes the whole install directory: the home is refused
// without a window too, before anything is written.
void TestEntry::homeRefusedAsSilentTarget()
{
    const QString home = m_dir->path(QStringLiteral("home"));
    QCOMPARE(run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + home + QStringLiteral("/")}), 1);
    QVERIFY2(m_errors.contains(QStringLiteral("禁止将泽托加速器安装到用户文件夹（%1）").arg(home)),
             qPrintable(m_errors));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/zelto.exe")));
}

// Root refuses an existing folder others may write to like one it cannot
// create: exit code 1, the reason, and not a file written.
void TestEntry::folderOthersCanChangeRefusedAsSilentTarget()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses folders others can change");
    const QString target = m_dir->path(QStringLiteral("shared/Zelto"));
    QVERIFY(QDir().mkpath(target));
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0777), 0);
    QCOMPARE(run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + target}), 1);
    QVERIFY2(m_errors.contains(
                 QStringLiteral("安装目录(%1)无法打开: %1 belongs to another user or others may write").arg(target)),
             qPrintable(m_errors));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

// On a file system too small for the payload (a 2 MiB tmpfs, mounted in a
// mount namespace of its own) the installation is refused with both sizes
// before any file is written.
void TestEntry::tooLittleSpaceRefusedUpFront()
{
    if (::geteuid() != 0
        || QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        QSKIP("A mount namespace of its own needs root and unshare");
    const QString small = m_dir->path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    const QString shell = QStringLiteral(R"sh(mount -t tmpfs -o size=2m tmpfs "$1" || exit 77
"$0" /VERYSILENT "/DIR=$1/Zelto"; code=$?
echo "entries: $(ls -A "$1/Zelto" | wc -l)" >&2
exit $code)sh");
    const int code = run({QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), shell,
                          QStringLiteral(INSTALLER_PATH), small},
                         60000, QStringLiteral("unshare"));
    if (code == 77)
        QSKIP("No tmpfs can be mounted here");
    QCOMPARE(code, 2);
    QVERIFY2(m_errors.contains(QRegularExpression(QStringLiteral("磁盘空间不足：需要[0-9.]+ MB，可用[0-9.]+ MB"))),
             qPrintable(m_errors));
    QVERIFY2(m_errors.contains(QStringLiteral("entries: 0")), qPrintable(m_errors));
}

void TestEntry::windowWithoutItsThreads_data()
{
    QTest::addColumn<int>("threads"); // the process's own included
    QTest::newRow("none beside its own") << 1;
    QTest::newRow("one beside its own") << 2;
}

// Qt waits for ever for a window-system thread it could not start: the
// installer says why and ends instead of living on with no window.
void TestEntry::windowWithoutItsThreads()
{
    QFETCH(int, threads);
#if defined(__SANITIZE_ADDRESS__)
    if (threads == 1)
        QSKIP("LeakSanitizer's check at exit starts a thread of its own, which this limit refuses");
#endif
    if (::geteuid() != 0)
        QSKIP("the thread limit binds only a user with no other process, which needs root to become");
    QDirIterator tree(m_dir->root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
    QCOMPARE(::chown(QFile::encodeName(m_dir->root()).constData(), kBareUid, kBareUid), 0);
    while (tree.hasNext())
        QCOMPARE(::chown(QFile::encodeName(tree.next()).constData(), kBareUid, kBareUid), 0);

    LimitedProcess installer{rlim_t(threads)};
    start(installer, {QStringLiteral("/DIR=") + m_dir->path(QStringLiteral("Zelto"))});
    const bool ended = installer.waitForFinished(60000);
    if (!ended)
        installer.kill();

    QVERIFY(ended);
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 2);
    const QString errors = QString::fromUtf8(installer.readAllStandardError());
    QVERIFY2(
        errors.contains(QStringLiteral("安装程序窗口无法打开：系统不允许再创建线程（thread could not be started: ")),
        qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
