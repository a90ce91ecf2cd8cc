// Runs the built installer the way a user or a packaging script does.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void debugLogIsWrittenAndAppended();
    void noLogWithoutDebug();
    void chineseDirArrivesIntact();
    void undecodableDirRefused();

private:
    int run(const QStringList &arguments);
    int run(const QString &program, const QStringList &arguments);
    QByteArray logText() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_errors; // standard error of the last run
};

void TestEntry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

int TestEntry::run(const QStringList &arguments)
{
    return run(QStringLiteral(INSTALLER_PATH), arguments);
}

int TestEntry::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVIK_REGISTRY_DIR"), m_dir->filePath(QStringLiteral("registry")));
    env.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    m_errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

QByteArray TestEntry::logText() const
{
    QFile log(m_dir->filePath(QStringLiteral("TarvikInstaller.log")));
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
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("TarvikInstaller.log"))));
}

void TestEntry::chineseDirArrivesIntact()
{
    // A folder below a plain file cannot be created, so the run stops after logging it.
    QFile blocker(m_dir->filePath(QStringLiteral("文件")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = blocker.fileName() + QStringLiteral("/泽托 加速器");
    QCOMPARE(run({ QStringLiteral("/DEBUG"), QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + target }), 1);
    QVERIFY2(QString::fromUtf8(logText()).contains(QStringLiteral("Info:创建文件夹失败（%1）").arg(target)),
             logText().constData());
}

// Read as UTF-8, the Latin-1 "café" would name another folder than the one given.
void TestEntry::undecodableDirRefused()
{
    const QString shell = QStringLiteral(R"sh(exec "$0" /VERYSILENT /DEBUG "/DIR=$(printf '%s/caf\351' "$1")")sh");
    QCOMPARE(run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), shell, QStringLiteral(INSTALLER_PATH), m_dir->path() }),
             1);
    QVERIFY2(m_errors.contains(QStringLiteral("安装路径不是有效的UTF-8文本")), qPrintable(m_errors));
    QVERIFY2(QString::fromUtf8(logText()).contains(QStringLiteral("安装路径不是有效的UTF-8文本")), logText().constData());
    QCOMPARE(QDir(m_dir->path()).entryList({ QStringLiteral("caf*") }, QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
