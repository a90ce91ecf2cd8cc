// The session folder that holds per-user locks and sockets, and the check of
// who is at the other end of a local socket.
#include "platform/peeruser.h"
#include "platform/sessiondirectory.h"
#include "ordinaryuser.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as both user and group id wherever a test needs an owner or a peer other than itself.
constexpr uid_t kOtherUser = 65534;

// Two of these enums describe what is set up before the call, the runtime folder and the fallback;
// Expected tells which of them must be chosen, if either.
enum class Runtime { Private, OpenToOthers, Link, Unset };
enum class Fallback { Absent, Link, OpenToOthers, OtherOwner };
enum class Expected { Runtime, Fallback, None };

// Uses lstat() so that a link shows as a link and not as the folder it leads to. A missing path
// gives 0, which matches no mode expected here.
mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Connects to an abstract socket (no file modes in the way) as uid and exits.
pid_t connectAs(uid_t uid, const sockaddr_un &address, socklen_t length)
{
    // The parent gets the pid, or -1 if the fork failed. The child never returns into the test: it
    // exits with 0 when connected, 1 when the socket or connect failed, and 2 when it could not
    // change its ids.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The group goes first, because after setuid() has given up root the process may no longer
    // change it.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ? 0 : 1);
}

} // namespace

// Lets the enums travel through QVariant, which addColumn() and QFETCH need. The macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Runtime)
Q_DECLARE_METATYPE(Fallback)
Q_DECLARE_METATYPE(Expected)

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void sessionDirectory_data();
    void sessionDirectory();
    void fallbackParent();
    void fallbackOutsideSharedTemporaryFolder();
    void peerUser_data();
    void peerUser();
};

void TestSession::sessionDirectory_data()
{
    QTest::addColumn<Runtime>("runtime");
    QTest::addColumn<Fallback>("fallback");
    QTest::addColumn<Expected>("expected");
    QTest::newRow("own private runtime folder") << Runtime::Private << Fallback::Absent << Expected::Runtime;
    QTest::newRow("runtime folder open to others") << Runtime::OpenToOthers << Fallback::Absent << Expected::Fallback;
    QTest::newRow("runtime folder is a link") << Runtime::Link << Fallback::Absent << Expected::Fallback;
    QTest::newRow("no runtime folder") << Runtime::Unset << Fallback::Absent << Expected::Fallback;
    // An own fallback folder with too wide a mode is tightened to 0700 and used, whereas a runtime
    // folder in that state is passed over.
    QTest::newRow("own fallback made private") << Runtime::Unset << Fallback::OpenToOthers << Expected::Fallback;
    // With both places unfit the answer is an empty path; there is no third choice.
    QTest::newRow("fallback is a link") << Runtime::Unset << Fallback::Link << Expected::None;
    QTest::newRow("fallback of another user") << Runtime::Unset << Fallback::OtherOwner << Expected::None;
}

void TestSession::sessionDirectory()
{
    QFETCH(Runtime, runtime);
    QFETCH(Fallback, fallback);
    QFETCH(Expected, expected);
    IsolatedEnvironment env;
    const QString run = env.path(QStringLiteral("run"));
    const QString temp = env.path(QStringLiteral("tmp"));
    // The name ends in the effective user id, for example "tarvik-1000", and has to agree with
    // what sessionDirectory() builds.
    const QString own = temp + QStringLiteral("/tarvik-") + QString::number(::geteuid());
    QVERIFY(QDir().mkpath(temp));

    switch (runtime) {
    // Nothing to prepare: this case relies on the environment already naming a private "run"
    // folder.
    case Runtime::Private:
        break;
    case Runtime::OpenToOthers:
        QVERIFY(::chmod(QFile::encodeName(run).constData(), 0755) == 0);
        break;
    case Runtime::Link:
        // The link leads to the very folder that the first row accepts, so being a link is the one
        // reason to refuse it.
        QVERIFY(QFile::link(run, env.path(QStringLiteral("runlink"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(env.path(QStringLiteral("runlink"))));
        break;
    case Runtime::Unset:
        qunsetenv("XDG_RUNTIME_DIR");
        break;
    }
    switch (fallback) {
    case Fallback::Absent:
        break;
    case Fallback::Link:
        // The target is a fit folder here too, which leaves the link itself as the reason for
        // refusal.
        QVERIFY(QFile::link(run, own));
        break;
    case Fallback::OpenToOthers:
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0755) == 0);
        break;
    case Fallback::OtherOwner:
        if (::geteuid() != 0)
            QSKIP("Handing a folder to another user needs root");
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chown(QFile::encodeName(own).constData(), kOtherUser, kOtherUser) == 0);
        break;
    }

    const QString found = Platform::sessionDirectory(temp);
    switch (expected) {
    case Expected::Runtime:
        QCOMPARE(found, run);
        break;
    case Expected::Fallback:
        QCOMPARE(found, own);
        // Type and mode are compared in one go, so a link or a folder open to others fails, and so
        // does a folder that was never made.
        QCOMPARE(modeOf(own), mode_t(S_IFDIR | 0700));
        break;
    case Expected::None:
        QCOMPARE(found, QString());
        break;
    }
}

// Nobody else can make the folder first: /run belongs to root, and a user's
// cache folder to that user.
void TestSession::fallbackParent()
{
    IsolatedEnvironment env;
    const QString cache = env.path(QStringLiteral("home/.cache"));
    const QString home = env.path(QStringLiteral("home"));
    if (::geteuid() == 0) {
        QCOMPARE(Platform::sessionFallbackParent(), QStringLiteral("/run"));
        if (!OrdinaryUser::unavailableReason().isEmpty())
            QSKIP(qPrintable(OrdinaryUser::unavailableReason()));
        // The root process can see only the /run answer itself, so the answer for a user is
        // computed under OrdinaryUser::run().
        QVERIFY(OrdinaryUser::run([&] { return Platform::sessionFallbackParent() == cache; }));
        // With the variable gone the path must come from the home folder instead.
        qunsetenv("XDG_CACHE_HOME");
        QVERIFY(
            OrdinaryUser::run([&] { return Platform::sessionFallbackParent() == home + QStringLiteral("/.cache"); }));
    } else {
        QCOMPARE(Platform::sessionFallbackParent(), cache);
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(Platform::sessionFallbackParent(), home + QStringLiteral("/.cache"));
    }
}

// Another user's folder planted in a shared temporary folder, where the old
// fallback was, no longer stops an installer without a runtime folder.
void TestSession::fallbackOutsideSharedTemporaryFolder()
{
    if (!OrdinaryUser::unavailableReason().isEmpty())
        QSKIP(qPrintable(OrdinaryUser::unavailableReason()));
    IsolatedEnvironment env;
    // Others may pass through the root folder to the paths below it, but not list it.
    QVERIFY(::chmod(QFile::encodeName(env.root()).constData(), 0711) == 0);
    const QString shared = env.path(QStringLiteral("tmp"));
    // Made by this process, so it does not belong to kOtherUser although it bears the name that
    // user's fallback would have.
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/tarvik-") + QString::number(kOtherUser)));
    // World-writable with the sticky bit, as /tmp usually is: others may add entries but not
    // remove the planted folder.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    qputenv("TMPDIR", QFile::encodeName(shared));
    const QString cache = env.path(QStringLiteral("nobody-cache"));
    QVERIFY(QDir().mkpath(cache));
    QVERIFY(::chown(QFile::encodeName(cache).constData(), kOtherUser, kOtherUser) == 0);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString expected = cache + QStringLiteral("/tarvik-") + QString::number(kOtherUser);
    // The result is kept in a variable so that TMPDIR is unset before a failed check can leave the
    // function.
    const bool found = OrdinaryUser::run([&] { return Platform::sessionDirectory() == expected; });
    qunsetenv("TMPDIR");
    QVERIFY(found);
    QCOMPARE(modeOf(expected), mode_t(S_IFDIR | 0700));
}

void TestSession::peerUser_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("same user") << false;
    QTest::newRow("other user") << true;
}

void TestSession::peerUser()
{
    QFETCH(bool, otherUser);
    if (otherUser && ::geteuid() != 0)
        QSKIP("Connecting as another user needs root");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(server >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The pid keeps test runs side by side from binding the same name.
    const QByteArray name = "tarvik-test-peer-" + QByteArray::number(::getpid());
    // The zero byte left at the start of sun_path marks the name as abstract on Linux, so the text
    // goes in behind it.
    memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    // An abstract name is as long as this length says, and trailing zeros would count as part of
    // it. With pid 1234 the text has 21 characters, and on Linux the sum is 2 + 1 + 21 = 24.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    QVERIFY(::bind(server, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(server, 1) == 0);

    const pid_t child = connectAs(otherUser ? kOtherUser : ::geteuid(), address, length);
    QVERIFY(child > 0);
    // The connection waits in the backlog, with the credentials of its connect.
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The raw status is 0 only for a normal exit with code 0, so this also rules out death by a
    // signal.
    QCOMPARE(status, 0);
    const int peer = ::accept(server, nullptr, nullptr);
    QVERIFY(peer >= 0);
    // The connecting process has already ended here, so the answer must come from what the socket
    // recorded, not from a look at a running process.
    QCOMPARE(Platform::isSameUserPeer(peer), !otherUser);
    ::close(peer);
    ::close(server);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
