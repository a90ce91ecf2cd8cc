// The single-instance guard between threads and processes of one user, and
// its separation from other sessions and users.
#include "app/guardrefusal.h"
#include "app/singleinstance.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Parent and child run the same executable, so both build their guard from this id; that is what
// lets them meet.
const QString kId = QStringLiteral("{5A0C2E1B-77D4-4B8A-9C61-1F0E3D2B4A10}");
const QString kMessage = QStringLiteral("raise_previous_window");
constexpr uid_t kOtherUser = 65534;

// Child mode: behaves like an installer start, reporting what it found.
int runGuardChild(int argc, char *argv[])
{
    // Nothing here quits the event loop, so a child that turns out to be primary lives until the
    // test kills it.
    QCoreApplication app(argc, argv);
    SingleInstance guard(kId);
    QTextStream out(stdout);
    if (guard.isRunning()) {
        out << (guard.sendMessage(kMessage, 5000) ? "delivered" : "undelivered") << Qt::endl;
        return 0;
    }
    // Qt::endl flushes; without that the word could stay in the buffer while exec() runs, and the
    // parent would wait in vain.
    out << "primary" << Qt::endl;
    return app.exec();
}

} // namespace

// The second starter is either another guard in this process or a child process running this
// executable with --guard, which reports "primary", "delivered" or "undelivered".
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void laterStartFindsTheFirst();
    void messageBringsBackTheWindow_data();
    void messageBringsBackTheWindow();
    void lockOfKilledInstallerDoesNotBlock();
    void otherSessionsAndUsersDoNotMeet_data();
    void otherSessionsAndUsersDoNotMeet();
    void refusalIsShown();
    void descriptorShortageIsNamed();

private:
    QString startChild(QProcess &child);
    QString lockFile() const;

    std::unique_ptr<IsolatedEnvironment> m_env;
    // Children still running as primary when their test ends; cleanup() kills and reaps them.
    // QProcess can be neither copied nor moved, hence the pointers.
    std::vector<std::unique_ptr<QProcess>> m_children;
};

void TestSingleInstance::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
}

void TestSingleInstance::cleanup()
{
    for (const auto &child : m_children) {
        child->kill();
        child->waitForFinished();
    }
    m_children.clear();
}

// Starts the test executable as another installer and returns its first line,
// while this thread's event loop keeps answering as the primary.
QString TestSingleInstance::startChild(QProcess &child)
{
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--guard")});
    if (!child.waitForStarted())
        return QString();
    QDeadlineTimer deadline(20000);
    // qWait() processes events, which a blocking waitForReadyRead() on the child would not do for
    // a guard living in this thread. The loop ends on a full line, on the child's exit or after 20
    // seconds.
    while (!child.canReadLine() && child.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(10);
    // Without any output this is an empty string, which matches none of the expected words, so the
    // caller's comparison fails.
    return QString::fromUtf8(child.readLine()).trimmed();
}

// Gives the first lock in the runtime folder, or an empty string if there is none. QDir::Hidden is
// needed to match names that begin with a dot.
QString TestSingleInstance::lockFile() const
{
    const QStringList locks =
        QDir(m_env->path(QStringLiteral("run"))).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    return locks.isEmpty() ? QString() : m_env->path(QStringLiteral("run/")) + locks.first();
}

void TestSingleInstance::laterStartFindsTheFirst()
{
    SingleInstance first(kId);
    QVERIFY(!first.isRunning());
    // Asking again must not make the guard mistake its own lock for another installer's.
    QVERIFY(!first.isRunning());
    SingleInstance second(kId);
    QVERIFY(second.isRunning());
    SingleInstance otherProduct(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    QVERIFY(!otherProduct.isRunning());
}

void TestSingleInstance::messageBringsBackTheWindow_data()
{
    QTest::addColumn<bool>("quitting");
    QTest::newRow("minimised") << false;
    QTest::newRow("hidden while quitting") << true;
}

void TestSingleInstance::messageBringsBackTheWindow()
{
    QFETCH(bool, quitting);
    SingleInstance first(kId);
    QVERIFY(!first.isRunning());
    QWidget window;
    window.resize(700, 450);
    window.showMinimized();
    if (quitting)
        window.hide();
    first.setActivationWindow(&window, true);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The sender blocks, so it runs beside the event loop that answers it.
    bool delivered = false;
    // delivered is written in the thread and read only after isFinished(), so the two never touch
    // it at once.
    std::unique_ptr<QThread> sender(QThread::create([&delivered] {
        SingleInstance second(kId);
        delivered = second.isRunning() && second.sendMessage(kMessage, 5000);
    }));
    sender->start();
    // Waits by spinning the event loop, and for longer than the 5000 ms that sendMessage() is
    // given, so a failed delivery shows up as false rather than as a timeout here.
    QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 10000);
    QVERIFY(delivered);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), kMessage);
    // The message arrives in both rows, but only the minimised window is restored: it ends visible
    // and not minimised, while the window hidden for quitting stays hidden and keeps its minimised
    // state.
    QCOMPARE(window.isVisible(), !quitting);
    QCOMPARE(bool(window.windowState() & Qt::WindowMinimized), quitting);
}

void TestSingleInstance::lockOfKilledInstallerDoesNotBlock()
{
    QProcess killed;
    QCOMPARE(startChild(killed), QStringLiteral("primary"));
    killed.kill();
    QVERIFY(killed.waitForFinished());
    // The killed process had no chance to clean up.
    QVERIFY(!lockFile().isEmpty());

    SingleInstance next(kId);
    QVERIFY(!next.isRunning());
    QSignalSpy received(&next, &SingleInstance::messageReceived);
    QProcess later;
    QCOMPARE(startChild(later), QStringLiteral("delivered"));
    // "delivered" alone comes from the child; the count shows that the message reached this guard,
    // the one that took over.
    QCOMPARE(received.count(), 1);
}

void TestSingleInstance::otherSessionsAndUsersDoNotMeet_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("same user, other session folder") << false;
    QTest::newRow("other user, same environment") << true;
}

void TestSingleInstance::otherSessionsAndUsersDoNotMeet()
{
    QFETCH(bool, otherUser);
    SingleInstance first(kId);
    QVERIFY(!first.isRunning());

    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (otherUser) {
        // Root is needed both for setpriv to change ids and for the chown() below.
        if (::geteuid() != 0)
            QSKIP("Starting a process as another user needs root");
        const QStringList asOtherUser{QStringLiteral("--reuid=%1").arg(kOtherUser),
                                      QStringLiteral("--regid=%1").arg(kOtherUser), QStringLiteral("--clear-groups")};
        // Probes as the other user whether the executable can be reached. execute() returns a
        // negative value if setpriv cannot be started, so that case is skipped too.
        if (QProcess::execute(QStringLiteral("setpriv"), asOtherUser
                                                             + QStringList{QStringLiteral("test"), QStringLiteral("-x"),
                                                                           QCoreApplication::applicationFilePath()})
            != 0)
            QSKIP("The test executable lies in a folder other users cannot enter");
        // The other user may pass through the tree and, the runtime folder
        // not being its own, falls back to a folder in its own cache folder.
        QFile::setPermissions(m_env->root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                                 | QFile::ExeOther);
        const QString cache = m_env->path(QStringLiteral("other-cache"));
        QVERIFY(QDir().mkpath(cache));
        // mkpath() ran as root, so the folder must be handed over before the other user can write
        // to it.
        QVERIFY(::chown(QFile::encodeName(cache).constData(), kOtherUser, kOtherUser) == 0);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        // setpriv replaces itself with the given program, so killing this process later hits the
        // guard child itself.
        child->setProgram(QStringLiteral("setpriv"));
        child->setArguments(asOtherUser
                            + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--guard")});
    } else {
        const QString session = m_env->path(QStringLiteral("run2"));
        QVERIFY(QDir().mkpath(session));
        // A runtime folder must be accessible to its owner alone; mkpath() leaves the mode to the
        // umask.
        QFile::setPermissions(session, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session);
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments({QStringLiteral("--guard")});
    }
    child->setProcessEnvironment(environment);
    child->start();
    QVERIFY(child->waitForStarted());
    // Blocking is fine here, unlike in startChild(): a child that finds no other installer needs
    // no answer from this thread.
    QVERIFY(child->waitForReadyRead(20000));
    QCOMPARE(QString::fromUtf8(child->readLine()).trimmed(), QStringLiteral("primary"));
    m_children.push_back(std::move(child));
}

// A person who double-clicked sees why the installer ends at once.
void TestSingleInstance::refusalIsShown()
{
    QString shown;
    QTimer answer;
    // showGuardRefusal() does not return until its box is closed, so the timer, started
    // beforehand, fires inside the box's own event loop, reads it and accepts it.
    connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    answer.start(5);
    showGuardRefusal(QStringLiteral("泽托加速器安装程序"), QStringLiteral("无法创建锁文件（/run/x.lock）"));
    QCOMPARE(shown, QStringLiteral("泽托加速器安装程序|无法确认是否已有安装程序在运行，安装程序将退出。\n"
                                   "无法创建锁文件（/run/x.lock）"));
}

// The session folder is there; only a descriptor to open it is missing.
void TestSingleInstance::descriptorShortageIsNamed()
{
    SingleInstance guard(kId);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free number. With 0 to 11 open it gives 12, and a limit of 12
    // allows only 0 to 11, so every further open fails while the open ones keep working.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    // Only the soft limit is lowered; the hard limit stays, so the saved value can be restored
    // without privileges.
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Kept in a variable and checked after the limit is restored, since a failing QVERIFY returns
    // at once and would leave the process short of descriptors.
    const bool running = guard.isRunning();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // A guard that cannot find out answers true, as if another installer were running;
    // unavailableReason() tells the two cases apart.
    QVERIFY(running);
    QCOMPARE(guard.unavailableReason(), QStringLiteral("会话文件夹无法打开: Too many open files"));
}

int main(int argc, char *argv[])
{
    // Decided before QApplication exists, because a process may have only one application object
    // and runGuardChild() creates its own.
    if (argc > 1 && qstrcmp(argv[1], "--guard") == 0)
        return runGuardChild(argc, argv);
    QApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
