/*
 * Runs real child processes to check finding programs by exact name, killing them by name, and
 * signalling through a held handle. The children are copies of the system's sleep under chosen
 * file names, so a case can turn on the name alone. Those launched through start() stay in
 * m_processes, and cleanup() kills and reaps them before the next case. Two tests fork by hand
 * instead: one needs a child left unreaped, the other a pid namespace in which a pid can be made
 * to repeat. That last one passes its result back through exit codes, since it is played two
 * processes away from the test.
 */
#include "platform/processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The state letter comes after the command name, which stands in parentheses and may hold spaces
// or ')' itself. Looking for the last ')' copes with that: in "12 (a) b) Z 1" the letter two
// places after it is 'Z'. A process that is gone gives '?'.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

// What the child that plays the pid takeover reports.
enum Takeover { Survived = 0, Killed = 1, NotPlayed = 2 };

// Returns right after the fork, so the child may not have reached exec yet and can still look like
// a copy of this process. The argument makes the sleep last 600 seconds, far longer than the test
// needs it.
pid_t startProgram(const QByteArray &program)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.constData(), program.constData(), "600", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs as the first process of a new pid namespace with its own /proc, where
// nobody else takes pids: the named program gets pid 2, is held, ends, and a
// stranger gets pid 2 again before the handle is used.
Takeover playTakeover(const QByteArray &named, const QByteArray &stranger)
{
    // The mounts are made private first, because a /proc mounted in a shared tree would spread to
    // the namespace the test came from. The new /proc is needed so that lookups see the pids of
    // this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return NotPlayed;
    const pid_t first = startProgram(named);
    std::vector<Platform::ProcessHandle> handles;
    // The program is running once exec has given it its name.
    const QString name = QFile::decodeName(named).section(QLatin1Char('/'), -1);
    // waitpid() with WNOHANG gives 0 while the child runs. Should exec fail, the child ends, the
    // loop stops, and the empty list leads to NotPlayed below instead of an endless wait.
    while (handles.empty() && ::waitpid(first, nullptr, WNOHANG) == 0)
        handles = Platform::openProcessesNamed(name);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // The kernel starts its search for a free pid after this number. With first == 2 the file gets
    // 1, and the next fork takes 2 again. The old process has to be reaped before that, as a
    // zombie still occupies its pid.
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (!lastPid.open(QIODevice::WriteOnly) || lastPid.write(QByteArray::number(first - 1)) < 0)
        return NotPlayed;
    // QFile buffers the write, so closing it here brings the number to the kernel before the next
    // fork.
    lastPid.close();
    const pid_t second = startProgram(stranger);
    // The outcome means something only if the pid did repeat and exactly one handle was taken on
    // its first owner.
    if (second != first || handles.size() != 1 || handles.front().pid() != first) {
        ::kill(second, SIGKILL);
        return NotPlayed;
    }
    // The handle was opened on the ended program, while its pid now belongs to the stranger. A
    // kill that went by the number alone would hit the stranger.
    handles.front().kill();
    // A SIGKILL already sent decides how it ends; otherwise this one does
    // (one the test framework has no handler for, should exec be still ahead).
    ::kill(second, SIGUSR1);
    int status = 0;
    ::waitpid(second, &status, 0);
    // Ending by SIGUSR1 shows that no SIGKILL came from the handle, which counts as Survived.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? Killed : Survived;
}

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void matchesTheExactName_data();
    void matchesTheExactName();
    void zombiesDoNotCount();
    void killEndsOnlyTheNamed();
    void neverSignalsATakenOverPid();

private:
    QString copyOfSleep(const QString &name);
    QProcess *start(const QString &name);

    // Holds the copied programs for the whole run, so a name used by several cases is copied once.
    QTemporaryDir m_dir;
    // Owns each process from start() until cleanup(); the plain pointers that tests hold are valid
    // for that time.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestProcesses::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Runs after each data row too. Without it the "zelto-test.exe" of the first row would still run
// in the second, where isProcessRunning() has to be false for that name.
void TestProcesses::cleanup()
{
    for (auto &process : m_processes) {
        process->kill();
        process->waitForFinished();
    }
    m_processes.clear();
}

QString TestProcesses::copyOfSleep(const QString &name)
{
    const QString program = m_dir.filePath(name);
    if (!QFile::exists(program)) {
        QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return program;
}

// Gives null if the program did not start. The QProcess stays in m_processes either way, so the
// caller must not delete it.
QProcess *TestProcesses::start(const QString &name)
{
    m_processes.push_back(std::make_unique<QProcess>());
    QProcess *process = m_processes.back().get();
    process->start(copyOfSleep(name), {QStringLiteral("600")});
    return process->waitForStarted() ? process : nullptr;
}

void TestProcesses::matchesTheExactName_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    QTest::newRow("same name") << "zelto-test.exe"
                               << "zelto-test.exe" << true;
    QTest::newRow("longer name containing it") << "myzelto-test.exe"
                                               << "zelto-test.exe" << false;
    QTest::newRow("name with a suffix") << "zelto-test.exe.old"
                                        << "zelto-test.exe" << false;
    QTest::newRow("other letter case") << "Zelto-test.exe"
                                       << "zelto-test.exe" << false;
    // Linux keeps 15 characters of a command name, here "a-program-name-", so this row fails if
    // the lookup compares with that short form alone.
    QTest::newRow("a name longer than the kernel keeps") << "a-program-name-over-fifteen.exe"
                                                         << "a-program-name-over-fifteen.exe" << true;
    QTest::newRow("empty name") << "zelto-test.exe"
                                << "" << false;
}

void TestProcesses::matchesTheExactName()
{
    QFETCH(QString, running);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QProcess *process = start(running);
    QVERIFY(process);
    const QList<qint64> pids = Platform::processesNamed(asked);
    QCOMPARE(pids.contains(process->processId()), found);
    // This asks about the whole system, so a process of the same name from elsewhere would upset
    // the rows that expect false.
    QCOMPARE(Platform::isProcessRunning(asked), found);
}

void TestProcesses::zombiesDoNotCount()
{
    const QByteArray program = QFile::encodeName(copyOfSleep(QStringLiteral("zombie-test.exe")));
    // A plain fork leaves the reaping to this test. QProcess would collect the child by itself and
    // the zombie would vanish. Sleeping for 0 seconds makes it end at once.
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.constData(), program.constData(), "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    QVERIFY(pid > 0);
    // Not reaped yet: the child stays a zombie until waitpid.
    QTRY_COMPARE(processState(pid), 'Z');
    QVERIFY(!Platform::processesNamed(QStringLiteral("zombie-test.exe")).contains(pid));
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
}

void TestProcesses::killEndsOnlyTheNamed()
{
    // Two processes share the name to show that killing does not stop at the first match. The
    // bystander's name begins with the same text, so a prefix match would end it as well.
    QProcess *target = start(QStringLiteral("kill-test.exe"));
    QProcess *second = start(QStringLiteral("kill-test.exe"));
    QProcess *bystander = start(QStringLiteral("kill-test.exe.bak"));
    QVERIFY(target && second && bystander);
    Platform::killProcesses(QStringLiteral("kill-test.exe"));
    for (QProcess *killed : {target, second}) {
        QVERIFY(killed->waitForFinished(10000));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        // For a process ended by a signal, QProcess on Unix gives the signal's number as the exit
        // code.
        QCOMPARE(killed->exitCode(), int(SIGKILL));
    }
    QCOMPARE(bystander->state(), QProcess::Running);
    QVERIFY(!Platform::isProcessRunning(QStringLiteral("kill-test.exe")));
}

// Between the look at a process and the signal, its pid may end and be
// taken by another process: that one must not be killed.
void TestProcesses::neverSignalsATakenOverPid()
{
    if (::geteuid() != 0)
        QSKIP("a private pid namespace needs root");
    const QByteArray named = QFile::encodeName(copyOfSleep(QStringLiteral("takeover-test.exe")));
    const QByteArray stranger = QFile::encodeName(copyOfSleep(QStringLiteral("stranger")));
    // unshare() is called in a child so that the test process keeps its own namespaces and mounts.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            ::_exit(NotPlayed);
        // CLONE_NEWPID applies to children forked after the call, not to the caller. This second
        // fork therefore creates pid 1 of the new namespace, and when it ends the kernel kills
        // whatever is left in there.
        const pid_t init = ::fork();
        if (init == 0)
            ::_exit(playTakeover(named, stranger));
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : NotPlayed);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // The middle process hands on the exit code of the inner one, or NotPlayed if that one died
    // from a signal. A takeover that could not be staged is skipped, not failed.
    if (WEXITSTATUS(status) == NotPlayed)
        QSKIP("this system gives no private pid namespace");
    QCOMPARE(WEXITSTATUS(status), int(Survived));
}

QTEST_MAIN(TestProcesses)
#include "tst_processes.moc"
