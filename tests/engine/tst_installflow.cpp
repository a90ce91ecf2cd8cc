#include "payloadfixture.h"

#include "engine/installflow.h"
#include "core/installerinfo.h"
#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A user with no other process: the thread limit counts its threads only.
constexpr uid_t kBareUid = 4243;

// The product the flows install; built once the environment is isolated.
const InstallerInfo &product()
{
    static const InstallerInfo info;
    return info;
}

// Writes its working directory and its arguments, tab-separated, to the file
// the environment names.
const QByteArray kRecordingProgram = "#!/bin/sh\n"
                                     "{ printf '%s' \"$(pwd -P)\"; for a; do printf '\\t%s' \"$a\"; done; } "
                                     "> \"$FLOW_RECORD_FILE.part\" && mv \"$FLOW_RECORD_FILE.part\" "
                                     "\"$FLOW_RECORD_FILE\"\n";

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Ends and reaps the child unless it was reaped.
struct Reaper
{
    pid_t pid;
    bool reaped = false;
    ~Reaper()
    {
        if (!reaped && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// In a child, as the bare user allowed no thread beside its own: installs
// with a flow, logging into logDir, and writes to out whether install()
// said it started, then each signal the flow emitted, one a line.
[[noreturn]] void installWithoutThreads(const PayloadSource &source, const QString &installDir, const QString &logDir,
                                        int out)
{
    const rlimit limit{1, 1};
    // Root is not held to the limit: the child gives up being root.
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgid(kBareUid) != 0 || ::setuid(kBareUid) != 0
        || !QDir::setCurrent(logDir) || !Log::process().open())
        ::_exit(2);
    QStringList events;
    InstallFlow flow(product(), source);
    QObject::connect(&flow, &InstallFlow::failed, [&events](const QString &text) { events << "failed " + text; });
    QObject::connect(&flow, &InstallFlow::installed, [&events] { events << "installed"; });
    QObject::connect(&flow, &InstallFlow::stopped, [&events] { events << "stopped"; });
    const bool started = flow.install(InstallRequest{installDir});
    flow.wait();
    events.prepend(started ? "started" : "not started");
    const QByteArray report = events.join('\n').toUtf8();
    ::_exit(::write(out, report.constData(), size_t(report.size())) == report.size() ? 0 : 3);
}

} // namespace

class TestInstallFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void leavesTheCurrentDirectoryAlone();
    void startsTheApplicationInItsFolder_data();
    void startsTheApplicationInItsFolder();
    void workerThatCannotStartFails();

private:
    QString path(const QString &relative) const { return m_dir->path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_environment;
    QString m_startDirectory;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestInstallFlow::initTestCase()
{
    QVERIFY(!QStandardPaths::findExecutable("7zz").isEmpty());
    TestEnvironment::isolate(m_environment.path());
    m_startDirectory = QDir::currentPath();
}

void TestInstallFlow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestInstallFlow::cleanup()
{
    QDir::setCurrent(m_startDirectory);
    m_dir.reset();
}

// Relative paths elsewhere in the process keep their meaning while files are written.
void TestInstallFlow::leavesTheCurrentDirectoryAlone()
{
    PayloadFixture payload(path("payload"));
    payload.addFiles({{"a.txt", "a"}, {"b.txt", "b"}, {"c/d.txt", "d"}});
    QVERIFY(payload.pack());
    QVERIFY(QDir().mkpath(path("install")));
    InstallFlow flow(product(), payload.source());
    QStringList seenDuringRun;
    // Direct: recorded on the worker's thread while it extracts.
    connect(
        &flow, &InstallFlow::progress, this, [&seenDuringRun](int) { seenDuringRun << QDir::currentPath(); },
        Qt::DirectConnection);
    QSignalSpy installed(&flow, &InstallFlow::installed);
    QSignalSpy stopped(&flow, &InstallFlow::stopped);

    QVERIFY(flow.install(InstallRequest{path("install")}));
    flow.wait();

    QCOMPARE(installed.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!seenDuringRun.isEmpty());
    seenDuringRun.removeDuplicates();
    QCOMPARE(seenDuringRun, QStringList{m_startDirectory});
    QCOMPARE(readAll(path("install/c/d.txt")), QStringLiteral("d"));
}

void TestInstallFlow::startsTheApplicationInItsFolder_data()
{
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QString>("arguments");

    QTest::newRow("absolute") << false << false << "\t-installstart";
    QTest::newRow("with start-up") << false << true << "\t-installstart\t-startup";
    // Resolved when the run starts: the current directory may change before the launch.
    QTest::newRow("relative") << true << false << "\t-installstart";
}

void TestInstallFlow::startsTheApplicationInItsFolder()
{
    QFETCH(bool, relative);
    QFETCH(bool, autoStart);
    QFETCH(QString, arguments);
    PayloadFixture payload(path("payload"));
    payload.addFile(product().launchExeName(), kRecordingProgram);
    QVERIFY(QFile::setPermissions(payload.sourcePath(product().launchExeName()),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(payload.pack());
    const QString installDir = path("apps/Zelto");
    QVERIFY(QDir().mkpath(installDir));
    const QString record = path("started.txt");
    qputenv("FLOW_RECORD_FILE", QFile::encodeName(record));
    QVERIFY(QDir::setCurrent(m_dir->path()));
    InstallFlow flow(product(), payload.source());

    QVERIFY(flow.install(InstallRequest{relative ? QStringLiteral("apps/Zelto") : installDir, autoStart}));
    flow.wait();
    QVERIFY(QDir::setCurrent(m_startDirectory));
    QVERIFY(flow.startApplication());

    QTRY_COMPARE(readAll(record), installDir + arguments);
}

// Under a process limit the worker's thread is refused: the run fails at
// once with the reason, and nothing waits for a thread that never came.
void TestInstallFlow::workerThatCannotStartFails()
{
    if (::geteuid() != 0)
        QSKIP("the thread limit binds only a user with no other process, which needs root to become");
    PayloadFixture payload(path("payload"));
    payload.addFiles({{"a.txt", "a"}});
    QVERIFY(payload.pack());
    QVERIFY(QDir().mkpath(path("install")) && QDir().mkpath(path("log")));
    for (const QString &dir : {m_dir->path(), path("install"), path("log")})
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), kBareUid, kBareUid), 0);
    int report[2];
    QCOMPARE(::pipe(report), 0);

    const pid_t child = ::fork();
    if (child == 0)
        installWithoutThreads(payload.source(), path("install"), path("log"), report[1]);
    ::close(report[1]);
    Reaper reaper{child};
    int status = -1;
    const auto exited = [&] { return reaper.reaped = reaper.reaped || ::waitpid(child, &status, WNOHANG) == child; };
    QTRY_VERIFY_WITH_TIMEOUT(exited(), 60000);
    QFile reported;
    QVERIFY(reported.open(report[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QString events = QString::fromUtf8(reported.readAll());

    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    QCOMPARE(events, QStringLiteral("not started\nfailed 安装线程无法启动：系统不允许再创建线程"));
    const QString log = readAll(path("log/TarvikInstaller.log"));
    QVERIFY2(log.contains(QStringLiteral("安装线程无法启动（thread could not be started: ")), qPrintable(log));
    QCOMPARE(QDir(path("install")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestInstallFlow)
#include "tst_installflow.moc"
