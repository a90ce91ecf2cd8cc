/*
 * Runs the built installer as a child process and judges it by its exit code, log, standard error
 * and the files it leaves. The manifest loaded in initTestCase maps payload paths to MD5 sums, and
 * mismatches holds an installed tree against it. The tests work in a temporary root of their own
 * and isolate the environment before the child starts, as a child gets its environment at its
 * start. The root is also the installer's working directory, and the log is looked for there. Exit
 * code 0 stands for an installation, 1 for an empty target folder and 2 for a failure, which can
 * still leave the payload's files in place, as registryLocks shows.
 */
#include "filesizelimit.h"
#include "payloadfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

// The built installer with its embedded payload, run the way a user runs it.
class TestSilentInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitCodes_data();
    void exitCodes();
    void relativeDirStartsTheProgram();
    void installsUnderTheCLocale();
    void rerunAfterKillLeavesNothing();
    void refusesALinkedPayloadFolder();
    void lowDescriptorLimit_data();
    void lowDescriptorLimit();
    void tooFewDescriptors_data();
    void tooFewDescriptors();
    void fileSizeLimit();
    void registryLocks_data();
    void registryLocks();
    void noThreadForTheWorker();

private:
    // Payload path, with backslashes between folders, to MD5 in hex. Filled once before the tests
    // and not changed by them.
    QJsonObject m_manifest;
};

namespace {

// A user with no other process: the thread limit counts its threads only.
constexpr uid_t kBareUid = 4244;

// Runs as the bare user, allowed no thread beside the process's own.
class ThreadlessProcess : public QProcess
{
protected:
    // QProcess calls this in the child, after the fork and before the installer replaces it, so
    // the test process keeps its own user and limits.
    void setupChildProcess() override
    {
        // Soft and hard limit are both 1, so the installer cannot raise it again. The kernel does
        // not hold root to this limit, hence the change of user.
        const rlimit limit{1, 1};
        // The order matters: setgroups and setgid need the rights that setuid gives up, so setuid
        // comes last. A failed step leaves through _exit, which skips the exit handlers copied
        // from the test process; its 125 then fails the test's comparison with 2.
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kBareUid) != 0
            || ::setuid(kBareUid) != 0)
            ::_exit(125);
    }
};

// A file that cannot be read gives an empty array. That equals no MD5 in hex, so mismatches
// reports a missing file without a check for it.
QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return QByteArray();
    return md5.result().toHex();
}

// Files of the manifest that are missing or differ under dir.
QStringList mismatches(const QJsonObject &manifest, const QString &dir)
{
    // Goes through the manifest and not the folder: files beyond it are not reported, so leftovers
    // need a check of their own.
    QStringList wrong;
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it) {
        // "docs\a.txt" in the manifest is looked up as "docs/a.txt".
        const QString name = QString(it.key()).replace('\\', '/');
        if (fileMd5(dir + '/' + name) != it.value().toString().toLatin1())
            wrong << name;
    }
    return wrong;
}

QString readAll(const QString &path)
{
    QFile file(path);
    // A missing file reads as an empty string, so a caller can poll for a file that another
    // process has yet to write.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void startInstaller(QProcess *installer, const QString &root, const QString &installDir)
{
    // The log is read from root afterwards, so the installer has to start there. The caller waits
    // for the process itself, or stops it midway.
    installer->setWorkingDirectory(root);
    installer->start(QStringLiteral(TARVIK_INSTALLER), {"/VERYSILENT", "/DEBUG", "/DIR=" + installDir});
}

// The scheduling state letter of /proc/PID/stat, or 0 once the process is gone.
char processState(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid)).toLatin1();
    // The name in parentheses may itself contain ") ", so the last one counts. In "812 (tool) T
    // 800" it is at 9, and the state letter at 11. An unreadable file has none and gives 0.
    const int end = stat.lastIndexOf(") ");
    return end < 0 ? 0 : stat.at(end + 2);
}

// Lets the installer run in short steps, stopped in between, until its
// staging folder exists; it is then stopped in the middle of extraction,
// however loaded the machine. False when it ended first.
bool stopWhileStaging(const QProcess &installer, const QString &installDir)
{
    const qint64 pid = installer.processId();
    const QDir top(installDir);
    for (;;) {
        ::kill(pid_t(pid), SIGSTOP);
        // A stop signal takes effect some time after kill returns, so the folder is looked at once
        // the state is T. Z is a process that has ended but was not yet waited for; without that
        // case the loop would not end.
        char state;
        while ((state = processState(pid)) != 'T' && state != 'Z' && state != 0)
            QThread::yieldCurrentThread();
        if (state != 'T')
            return false;
        // The staging folder's name starts with a dot, so it is not listed without QDir::Hidden.
        // On true the process stays stopped, and the caller has to end or continue it.
        if (!top.entryList({".tarvik-*"}, QDir::AllEntries | QDir::Hidden).isEmpty())
            return true;
        ::kill(pid_t(pid), SIGCONT);
        // Half a millisecond of running between two looks.
        QThread::usleep(500);
    }
}

QStringList logMessages(const QString &logFile)
{
    QStringList messages;
    // Keeps what follows the first " Info:", even if the message contains it again. A line without
    // it becomes an empty message and is not dropped, so neighbours in the list are neighbours in
    // the log.
    for (const QString &line : readAll(logFile).split('\n', Qt::SkipEmptyParts))
        messages << line.section(" Info:", 1);
    return messages;
}

} // namespace

void TestSilentInstall::initTestCase()
{
    QFile manifest(QStringLiteral(TARVIK_PAYLOAD_MANIFEST));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    m_manifest = QJsonDocument::fromJson(manifest.readAll()).object();
    // With an empty manifest, which broken JSON also gives, mismatches would find nothing wrong
    // with any folder.
    QVERIFY(!m_manifest.isEmpty());
}

void TestSilentInstall::exitCodes_data()
{
    QTest::addColumn<bool>("emptyDir");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("start");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("installs") << false << false << false << 0;
    QTest::newRow("installs and starts") << false << false << true << 0;
    QTest::newRow("empty /DIR=") << true << false << false << 1;
    QTest::newRow("failed installation") << false << true << false << 2;
    QTest::newRow("failed installation, /START") << false << true << true << 2;
}

void TestSilentInstall::exitCodes()
{
    QFETCH(bool, emptyDir);
    QFETCH(bool, blocked);
    QFETCH(bool, start);
    QFETCH(int, exitCode);
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";
    const QString record = root.path() + "/started.txt";
    // Set before the start, for the installer to inherit and hand on to the program it starts.
    qputenv("ZELTO_RECORD_FILE", QFile::encodeName(record));
    // A read-only file of other content where the payload puts one of its files.
    const QString blockedName = QString(m_manifest.constBegin().key()).replace('\\', '/');
    if (blocked) {
        // The chosen file may lie in a subfolder of the payload, which does not exist yet.
        QDir().mkpath(QFileInfo(installDir + '/' + blockedName).path());
        QFile file(installDir + '/' + blockedName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not the payload's");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner));
    }
    // For the empty row the argument is "/DIR=" with nothing behind it, not a missing argument.
    QStringList arguments{"/VERYSILENT", "/DEBUG", "/DIR=" + (emptyDir ? QString() : installDir)};
    if (start)
        arguments << "/START";

    QProcess installer;
    installer.setWorkingDirectory(root.path());
    installer.start(QStringLiteral(TARVIK_INSTALLER), arguments);
    QVERIFY(installer.waitForFinished(-1));

    // Checked first, as the exit code has no meaning after a crash.
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), exitCode);
    const QStringList log = logMessages(root.path() + "/TarvikInstaller.log");
    // The person reads the reason in Chinese; the log keeps the system's words too.
    const QString error = QString("释放后的文件(%1)创建失败: 权限不足").arg(blockedName);
    const QString systemError = QString("释放后的文件(%1)创建失败: Permission denied").arg(blockedName);
    if (exitCode == 0)
        QCOMPARE(mismatches(m_manifest, installDir), QStringList());
    // The parentheses in the message hold the folder's name, here an empty one.
    if (exitCode == 1)
        QVERIFY(log.contains("创建文件夹失败（）"));
    if (exitCode == 2) {
        QVERIFY(log.contains(error));
        QVERIFY(log.contains(systemError));
        QVERIFY(QString::fromUtf8(installer.readAllStandardError()).contains(error));
    }
    // One comparison for both directions: the message has to be there after a successful /START
    // and must be missing in the other rows.
    QCOMPARE(log.contains("启动成功"), start && exitCode == 0);
    QVERIFY(!log.contains("启动失败"));
    // The started program runs on its own and may write its record after the installer has ended,
    // so the content is polled for. It is the folder, a tab and the program's argument.
    if (start && exitCode == 0)
        QTRY_COMPARE(readAll(record), QString(installDir + "\t-installstart\n"));
    else
        QVERIFY(!QFile::exists(record));
    // The result is not checked: in the row with the empty /DIR= there is no such file.
    QFile::setPermissions(installDir + '/' + blockedName, QFile::ReadOwner | QFile::WriteOwner);
}

// The program path is resolved before the worker changes the current directory.
void TestSilentInstall::relativeDirStartsTheProgram()
{
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString record = root.path() + "/started.txt";
    qputenv("ZELTO_RECORD_FILE", QFile::encodeName(record));

    QProcess installer;
    installer.setWorkingDirectory(root.path());
    // The relative path counts from root, the working directory set above; the record below must
    // still show the absolute one.
    installer.start(QStringLiteral(TARVIK_INSTALLER), {"/VERYSILENT", "/DEBUG", "/DIR=apps/Zelto", "/START"});
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitCode(), 0);
    const QString installDir = root.path() + "/apps/Zelto";
    QCOMPARE(mismatches(m_manifest, installDir), QStringList());
    QTRY_COMPARE(readAll(record), QString(installDir + "\t-installstart\n"));
    QVERIFY(logMessages(root.path() + "/TarvikInstaller.log").contains("启动成功"));
#ifdef QT_NO_DEBUG
    // Standard error is for failure reasons; a release build traces nothing there.
    QCOMPARE(QString::fromUtf8(installer.readAllStandardError()), QString());
#endif
}

void TestSilentInstall::installsUnderTheCLocale()
{
    const QStringList names = m_manifest.keys();
    // UTF-8 and Latin-1 agree on ASCII alone: "é" is two bytes in the first and one in the second.
    // If the names agree throughout, the C locale has nothing to get wrong.
    if (std::all_of(names.cbegin(), names.cend(), [](const QString &name) { return name.toUtf8() == name.toLatin1(); }))
        QSKIP("the embedded payload has no names beyond ASCII");
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/泽托";
    QProcess installer;
    // This replaces the child's whole environment, so it starts as a copy, taken after isolate to
    // include what that changed. LC_ALL overrides LANG and the other LC_ variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    environment.insert("LANG", "C");
    installer.setProcessEnvironment(environment);

    startInstaller(&installer, root.path(), installDir);
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitCode(), 0);
    QCOMPARE(mismatches(m_manifest, installDir), QStringList());
    QVERIFY(logMessages(root.path() + "/TarvikInstaller.log").contains("静默安装完成"));
}

void TestSilentInstall::rerunAfterKillLeavesNothing()
{
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";
    QProcess killed;
    startInstaller(&killed, root.path(), installDir);
    QVERIFY(killed.waitForStarted(-1));
    // On success the installer is left stopped, and SIGKILL ends a stopped process too.
    QVERIFY2(stopWhileStaging(killed, installDir), "the installation ended before it could be killed");
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(-1));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    // Without leftovers from the first run, the rerun would have nothing to clear and the check
    // below would prove nothing.
    QVERIFY(!temporaries(installDir).isEmpty());

    QProcess rerun;
    startInstaller(&rerun, root.path(), installDir);
    QVERIFY(rerun.waitForFinished(-1));

    QCOMPARE(rerun.exitCode(), 0);
    QCOMPARE(temporaries(installDir), QStringList());
    QCOMPARE(mismatches(m_manifest, installDir), QStringList());
}

void TestSilentInstall::refusesALinkedPayloadFolder()
{
    const QStringList names = m_manifest.keys();
    const auto nested =
        std::find_if(names.cbegin(), names.cend(), [](const QString &name) { return name.contains('\\'); });
    if (nested == names.cend())
        QSKIP("the embedded payload has no folders");
    // The topmost folder of the first nested name: "docs\img\a.png" gives "docs".
    const QString folder = nested->section('\\', 0, 0);
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";
    const QString outside = root.path() + "/outside";
    QVERIFY(QDir().mkpath(installDir) && QDir().mkpath(outside));
    // The payload's folder is now a link leading out of the installation folder, made before the
    // installer starts.
    QVERIFY(QFile::link(outside, installDir + '/' + folder));

    QProcess installer;
    startInstaller(&installer, root.path(), installDir);
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitCode(), 2);
    QVERIFY(QString::fromUtf8(installer.readAllStandardError()).contains("路径中有符号链接"));
    // Files written through the link would turn up here, hidden ones included.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(temporaries(installDir), QStringList());
}

void TestSilentInstall::lowDescriptorLimit_data()
{
    QTest::addColumn<int>("limit");
    // The payload has more folders than these leave open at once.
    QTest::newRow("48") << 48;
    QTest::newRow("24") << 24;
}

// Folders are closed and opened again as the limit needs.
void TestSilentInstall::lowDescriptorLimit()
{
    QFETCH(int, limit);
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";

    QProcess installer;
    installer.setWorkingDirectory(root.path());
    // The shell lowers its own limit and then becomes the installer, so the exit code is the
    // installer's. Its path arrives as $0 and its arguments as "$@", which spares quoting them in
    // the script. If ulimit fails, && keeps the installer from running without the limit.
    installer.start("/bin/sh", {"-c", QString("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit),
                                QStringLiteral(TARVIK_INSTALLER), "/VERYSILENT", "/DEBUG", "/DIR=" + installDir});
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == 0, installer.readAllStandardError().constData());
    QCOMPARE(mismatches(m_manifest, installDir), QStringList());
}

void TestSilentInstall::tooFewDescriptors_data()
{
    QTest::addColumn<int>("limit");
    // Below 5 the starting process's own pipe leaves the loader no descriptor.
    for (const int limit : {5, 6, 7, 8})
        QTest::addRow("%d", limit) << limit;
}

// The folders are there or could be made: the reason is the limit, and it says so.
void TestSilentInstall::tooFewDescriptors()
{
    QFETCH(int, limit);
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizer this leaves the row with 8.
    if (limit < 8)
        QSKIP("the sanitizer runtime holds descriptors of its own, which this limit leaves the installer without");
#endif
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";

    QProcess installer;
    installer.setWorkingDirectory(root.path());
    installer.start("/bin/sh", {"-c", QString("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit),
                                QStringLiteral(TARVIK_INSTALLER), "/VERYSILENT", "/DEBUG", "/DIR=" + installDir});
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 2);
    const QString error = QString::fromUtf8(installer.readAllStandardError());
    // The message has to name the limit that was set, so the row with 6 looks for 6 in it.
    QVERIFY2(error.contains(QString("可同时打开的文件数上限(%1)过低，无法安装").arg(limit)), qPrintable(error));
}

// As a person's "ulimit -f" leaves it: the signal at its default would end
// the installer without a word and leave its staging folder.
void TestSilentInstall::fileSizeLimit()
{
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";

    // 1024 * 1024 is 1048576. A file size limit holds for each file and not for their sum, so the
    // test needs a payload that makes the installer write a file beyond it.
    FileSizeLimitedProcess installer(1024 * 1024);
    startInstaller(&installer, root.path(), installDir);
    QVERIFY(installer.waitForFinished(-1));

    // A process ended by the signal would show as CrashExit here.
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 2);
    QVERIFY2(QString::fromUtf8(installer.readAllStandardError()).contains("写入失败: 文件过大"),
             "no reason on standard error");
    const QStringList log = logMessages(root.path() + "/TarvikInstaller.log");
    // The log is searched for the system's own words, standard error for the Chinese ones.
    QVERIFY2(!log.filter("写入失败: File too large").isEmpty(), qPrintable(log.join('\n')));
    QCOMPARE(temporaries(installDir), QStringList());
}

void TestSilentInstall::registryLocks_data()
{
    QTest::addColumn<QString>("locked"); // what another process keeps locked
    QTest::addColumn<int>("exitCode");

    // Any user may open the registry folder and lock it.
    QTest::newRow("registry folder") << "." << 0;
    QTest::newRow("writers' lock") << "registry.lock" << 2;
}

// A lock someone else holds ends in an installation or a reason, never in a wait without end.
void TestSilentInstall::registryLocks()
{
    QFETCH(QString, locked);
    QFETCH(int, exitCode);
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";
    // Read after isolate, so it is the value the installer inherits.
    const QString registry = qEnvironmentVariable("TARVIK_REGISTRY_DIR");
    QVERIFY(QDir().mkpath(registry));
    // The folder is opened as it is, while the lock file may not exist yet and is then made with
    // mode 0600. flock needs no write access to either.
    const int flags = locked == "." ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_CREAT;
    // The lock belongs to the open file, which an inherited descriptor would share: without
    // O_CLOEXEC the installer could keep it held after the close below.
    const int held = ::open(QFile::encodeName(registry + '/' + locked).constData(), flags | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);

    QProcess installer;
    startInstaller(&installer, root.path(), installDir);
    // Two minutes at most, so that an endless wait becomes a failed test. The lock is released and
    // the process ended before QVERIFY2, which returns from the function when it fails.
    const bool ended = installer.waitForFinished(120000);
    ::close(held);
    if (!ended) {
        installer.kill();
        installer.waitForFinished(-1);
    }
    QVERIFY2(ended, "the installer waited for a lock someone else holds");

    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), exitCode);
    // Holds for both rows: with the writers' lock held the installation fails with 2, yet the
    // payload's files are in place.
    QCOMPARE(mismatches(m_manifest, installDir), QStringList());
    const bool failed = exitCode != 0;
    QCOMPARE(QString::fromUtf8(installer.readAllStandardError()).contains("注册表写入失败: registry.lock"), failed);
    QCOMPARE(logMessages(root.path() + "/TarvikInstaller.log").contains("注册表设置完成"), !failed);
}

// The worker's thread is refused: a failure with its reason, never "installed".
void TestSilentInstall::noThreadForTheWorker()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("LeakSanitizer's check at exit starts a thread of its own, which this limit refuses");
#endif
    if (::geteuid() != 0)
        QSKIP("the thread limit binds only a user with no other process, which needs root to become");
    QTemporaryDir root;
    TestEnvironment::isolate(root.path() + "/env");
    const QString installDir = root.path() + "/Zelto";
    // The iterator does not return root itself, so root gets a chown of its own. A QTemporaryDir
    // is open to its owner alone, and the bare user could not enter it otherwise.
    QDirIterator tree(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
    QCOMPARE(::chown(QFile::encodeName(root.path()).constData(), kBareUid, kBareUid), 0);
    while (tree.hasNext())
        QCOMPARE(::chown(QFile::encodeName(tree.next()).constData(), kBareUid, kBareUid), 0);

    ThreadlessProcess installer;
    startInstaller(&installer, root.path(), installDir);
    QVERIFY(installer.waitForFinished(-1));

    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    // This also rules out 125, the code of a child that could not take on the user or the limit.
    QCOMPARE(installer.exitCode(), 2);
    const QString text = QStringLiteral("安装线程无法启动：系统不允许再创建线程");
    QVERIFY(QString::fromUtf8(installer.readAllStandardError()).contains(text));
    const QStringList log = logMessages(root.path() + "/TarvikInstaller.log");
    // The log has to hold three messages in a row: the start, the cause with the system's words,
    // then the text shown to the person. value() gives an empty string past the end, so a short
    // log fails the comparison and does not stop the test program.
    const int begin = log.indexOf("静默安装开始");
    QVERIFY(begin >= 0);
    QVERIFY2(log.value(begin + 1).startsWith("安装线程无法启动（thread could not be started: "),
             qPrintable(log.join('\n')));
    QCOMPARE(log.value(begin + 2), text);
    // A folder that was never made lists as empty too, so both outcomes pass.
    QCOMPARE(QDir(installDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Makes a main without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestSilentInstall)
#include "tst_silentinstall.moc"
