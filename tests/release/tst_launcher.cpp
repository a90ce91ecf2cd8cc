// The one-file launcher on this machine: a bundle around a stand-in installer
// that reports what it was given, and one around the real installer.
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>

#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBundleUnreadable = 120;
constexpr int kNoFolder = 121;
constexpr int kUnpackFailed = 122;
constexpr int kNoDisplay = 124;

// The outcome of one process. The defaults stand when it could not be started or did not end in
// time: CrashExit and -1 then fail a comparison with NormalExit or with an expected exit code.
struct Run
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString err;
};

// A file that cannot be opened gives the same empty array as an empty one. The tests that poll the
// report rely on this: before the installer has written it, readReport simply finds no keys.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. Success means that write accepted every byte, so a short write
// counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// key=value lines of the stand-in's report; a key may come more than once.
QMultiMap<QString, QString> readReport(const QString &path)
{
    QMultiMap<QString, QString> report;
    for (const QString &line : QString::fromUtf8(contents(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, so "arg=exit=0" gives the key "arg" and the value
        // "exit=0". A line without one, such as "waiting", has the index -1: left(-1) returns the
        // whole line as key, with a null value. An empty argument arrives as "arg=" and is kept,
        // since the line itself is not empty.
        const int equals = line.indexOf(QLatin1Char('='));
        report.insert(line.left(equals), equals < 0 ? QString() : line.mid(equals + 1));
    }
    return report;
}

// Gives the values in the order their lines were written, which matters for arguments. Where order
// has no meaning, as for the environment, report.values is used directly and sorted.
QStringList inOrder(const QMultiMap<QString, QString> &report, const QString &key)
{
    QStringList values = report.values(key);
    std::reverse(values.begin(), values.end()); // QMultiMap gives the latest first
    return values;
}

// One ustar header block and the entry's data, padded to whole blocks.
QByteArray ustarEntry(const QByteArray &name, char type, const QByteArray &data, const QByteArray &link = {})
{
    // Starts as zeros, so every field that is shorter than its slot ends in NUL without further
    // work.
    QByteArray header(512, '\0');
    // Overwrites as many bytes as the field has, so the header stays at 512 bytes as long as the
    // field ends within it. An empty field, such as the link of a plain file, changes nothing.
    const auto put = [&](int offset, const QByteArray &field) { header.replace(offset, field.size(), field); };
    put(0, name);
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    // Sizes are octal text of eleven digits: the 7 bytes of "planted" become 00000000007, and 17
    // bytes become 00000000021.
    put(124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
    put(136, "00000000000");
    // The checksum is defined over a header whose own checksum field holds eight spaces, so the
    // blanks must be in place before the sum is taken.
    put(148, "        ");
    header[156] = type;
    put(157, link);
    // The literal is in two pieces because "\000" in one piece would be read as a single octal
    // escape. The explicit length 8 keeps the NUL in the middle, where a plain string constructor
    // would stop.
    put(257, QByteArray("ustar\0"
                        "00",
                        8));
    // Bytes are summed as unsigned. A plain char may be signed, and a file name with bytes above
    // 127 would then lower the sum instead of raising it.
    int sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    // Six octal digits, a NUL and a space fill exactly the eight bytes that were blank during the
    // sum.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray padded = data;
    // Seven bytes of data get 505 zeros. The outer remainder turns a padding of 512 into 0, so
    // empty data or data that already fills its blocks gets no extra block.
    padded.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    return header + padded;
}

// The address an X server of display n listens on, abstract or in /tmp/.X11-unix.
sockaddr_un xSocketAddress(int display, bool abstract, socklen_t *size)
{
    // Zeroed first, because an abstract name is marked by a NUL as the first byte of sun_path, and
    // the copy below leaves that byte alone.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    // An abstract name has no terminator, so its end is set by the address size alone. For display
    // 4242 the path has 20 bytes; with the leading NUL and the 2 bytes of the family on Linux the
    // size is 23. Passing the full structure size would name a different socket.
    const int start = abstract ? 1 : 0;
    memcpy(address.sun_path + start, path.constData(), size_t(path.size()));
    *size = socklen_t(offsetof(sockaddr_un, sun_path) + start + path.size());
    return address;
}

// Tries the abstract socket, then the one in the file system; a connection on either counts.
// Nothing is sent, so a FakeXServer probed this way sees the stream end and drops the client.
bool xServerAnswers(int display)
{
    for (const bool abstract : {true, false}) {
        socklen_t size = 0;
        const sockaddr_un address = xSocketAddress(display, abstract, &size);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = ::connect(s, reinterpret_cast<const sockaddr *>(&address), size) == 0;
        ::close(s);
        if (answered)
            return true;
    }
    return false;
}

// Looks through 100 numbers beginning at from and returns -1 when each of them is answered, so
// callers must check the result. ownFailures begins at 4342, just past the numbers FakeXServer
// takes.
int unansweredDisplay(int from)
{
    for (int display = from; display < from + 100; ++display) {
        if (!xServerAnswers(display))
            return display;
    }
    return -1;
}

// A stream may deliver a request in pieces, so this reads on until size bytes have come. End of
// stream, an error or the receive timeout set in serve gives false; a size of 0 succeeds without
// reading.
bool readAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

// Rounds up to the next multiple of four, as fields are padded in the X connection setup: 18
// becomes 20, while 16 and 0 stay as they are.
size_t padded(size_t size)
{
    return (size + 3) & ~size_t(3);
}

// Something answering where an X server would, up to the connection setup:
// accepted, or refused when the client's cookie is not the one wanted (an
// empty one wants none). On an abstract socket, which leaves no file behind,
// and on a loopback TCP port when asked.
class FakeXServer
{
public:
    // Unscoped, so that displayAccepted_data can store a value as int and displayAccepted can turn
    // it back.
    enum Transport { Local, Tcp4, Tcp6 };

    // A failure at any step ends with m_display at -1, which isListening reports. The constructor
    // does not throw for it, so callers must ask before they use the number.
    explicit FakeXServer(Transport transport = Local, const QByteArray &cookie = {})
        : m_cookie(cookie)
    {
        // Stops at the first number that can be bound. A Local server made while m_xServer holds
        // one fails to bind there and moves on, so both can run at once.
        for (int display = 4242; display < 4342 && m_display < 0; ++display) {
            if (listenOn(transport, display))
                m_display = display;
        }
        // The pipe has to exist before the thread starts, because serve polls its read end from
        // the first round.
        if (m_display >= 0 && ::pipe2(m_stop, O_CLOEXEC) == 0)
            m_thread = std::thread([this] { serve(); });
        else
            m_display = -1;
    }
    // The byte in the pipe wakes the thread from its endless poll. Only after the join are the
    // descriptors closed; closing them earlier would take them from under the thread, and their
    // numbers could be reused meanwhile.
    ~FakeXServer()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        // Descriptors that were never opened are still -1 and are passed over, so this also cleans
        // up after a constructor that got only part of the way.
        for (const int fd : {m_socket, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // The object owns raw descriptors, and its thread holds a pointer to it. A copy would close
    // the same descriptors a second time.
    FakeXServer(const FakeXServer &) = delete;
    FakeXServer &operator=(const FakeXServer &) = delete;

    bool isListening() const { return m_display >= 0; }
    int number() const { return m_display; }
    QString display() const { return QStringLiteral(":%1").arg(m_display); }

private:
    // Stores the socket in m_socket only when it is bound and listening. On failure it is closed
    // here, so the constructor can try the next display without leaking one.
    bool listenOn(Transport transport, int display)
    {
        // Large enough for each of the three address types. Its family field overlays theirs, so
        // the socket call further down needs no case of its own; size records how much of the
        // storage is really used.
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (transport == Local) {
            const sockaddr_un address = xSocketAddress(display, true, &size);
            memcpy(&storage, &address, sizeof address);
        } else if (transport == Tcp4) {
            auto *address = reinterpret_cast<sockaddr_in *>(&storage);
            address->sin_family = AF_INET;
            // Display N over TCP is port 6000 + N, so display 4242 listens on 10242. Loopback
            // keeps the port out of reach of other machines.
            address->sin_port = htons(quint16(6000 + display));
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *address;
        } else {
            auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(quint16(6000 + display));
            address->sin6_addr = in6addr_loopback;
            size = sizeof *address;
        }
        const int s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind fails when the number is taken, and also when the machine has no IPv6 loopback. In
        // that last case no display in the range works, which displayAccepted turns into a skip.
        if (s >= 0 && ::bind(s, reinterpret_cast<const sockaddr *>(&storage), size) == 0 && ::listen(s, 64) == 0) {
            m_socket = s;
            return true;
        }
        if (s >= 0)
            ::close(s);
        return false;
    }

    // Runs on the server's thread and handles one client at a time until the destructor writes to
    // the pipe.
    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_socket, POLLIN, 0}};
            // The pipe is looked at before the socket, so a waiting client cannot delay the end.
            // The byte is left unread, as the thread returns at once.
            if (::poll(fds, 2, -1) < 0 || fds[0].revents)
                return;
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            // A client may be gone again between poll and accept; that must not end the server.
            if (client < 0)
                continue;
            // Without a limit, a client that connects and stays silent would block the read for
            // good, and with it the join in the destructor.
            const timeval timeout{10, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            answer(client);
            ::close(client);
        }
    }

    // Reads a little-endian setup request and sends the head of the reply.
    void answer(int client)
    {
        // The fixed start of the request. Byte 0 gives the byte order, bytes 6 and 7 the length of
        // the authorization protocol's name, bytes 8 and 9 that of its data.
        char head[12];
        if (!readAll(client, head, sizeof head) || head[0] != 'l')
            return;
        // The cast to quint8 keeps a length byte above 127 from turning negative before it is
        // shifted and combined. The 18 letters of MIT-MAGIC-COOKIE-1 arrive as 18, 0.
        const size_t nameSize = quint8(head[6]) | size_t(quint8(head[7])) << 8;
        const size_t dataSize = quint8(head[8]) | size_t(quint8(head[9])) << 8;
        // Name and data are each padded on their own. An 18-byte name and a 16-byte cookie take 20
        // + 16 = 36 bytes; a client without authorization sends none, and the read of 0 bytes
        // succeeds.
        QByteArray rest(int(padded(nameSize) + padded(dataSize)), '\0');
        if (!readAll(client, rest.data(), size_t(rest.size())))
            return;
        // The cookie starts after the padded name, at byte 20 in that example, and is cut to its
        // unpadded length so that padding cannot spoil the comparison.
        const QByteArray given = rest.mid(int(padded(nameSize)), int(dataSize));
        QByteArray reply;
        // m_cookie is set before the thread starts and not changed afterwards, so it is read here
        // without a lock.
        if (m_cookie.isEmpty() || given == m_cookie) {
            // A leading 1 means accepted, and octal 13 is protocol version 11. The explicit length
            // is needed because the text contains NUL bytes.
            reply = QByteArray("\1\0\13\0\0\0\0\0", 8);
        } else {
            // The two texts let the tests tell a client that sent no cookie from one that sent a
            // wrong one; ownFailures looks for each in the launcher's message.
            const QByteArray reason = given.isEmpty() ? "No protocol specified\n" : "Invalid MIT-MAGIC-COOKIE-1 key";
            // A refusal begins with 0 and the length of the reason, then version 11.0 and the
            // length of what follows in units of four bytes. The first text has 22 bytes: it is
            // padded to 24, so the reply carries 22, then 6, and ends in two NULs.
            reply = QByteArray("\0", 1) + char(reason.size()) + QByteArray("\13\0\0\0", 4)
                    + char(padded(size_t(reason.size())) / 4) + QByteArray("\0", 1) + reason
                    + QByteArray(int(padded(size_t(reason.size())) - size_t(reason.size())), '\0');
        }
        (void)!::write(client, reply.constData(), size_t(reply.size()));
    }

    QByteArray m_cookie;
    // Stays -1 unless the server is really running, so it serves as the success flag too.
    int m_display = -1;
    int m_socket = -1;
    // The read end, polled by the thread, and the write end, used by the destructor to stop it.
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// One entry of an X authority file, as xauth writes it.
QByteArray authorityEntry(quint16 family, const QByteArray &address, const QByteArray &number, const QByteArray &cookie)
{
    // Each field is preceded by its length in two bytes, high byte first: 18 becomes 0, 18. This
    // order is fixed in the file format, unlike the little-endian request that FakeXServer reads.
    const auto counted = [](const QByteArray &field) -> QByteArray {
        QByteArray bytes(1, char(field.size() >> 8));
        bytes.append(char(field.size() & 0xff));
        return bytes + field;
    };
    // The family is also written high byte first, so 256 gives the bytes 1, 0.
    QByteArray entry(1, char(family >> 8));
    entry.append(char(family & 0xff));
    return entry + counted(address) + counted(number) + counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
}

QByteArray hostName()
{
    // Zeroed and passed with one byte less than its size, so the name is terminated even if it was
    // cut.
    char name[256] = "";
    ::gethostname(name, sizeof name - 1);
    return QByteArray(name);
}

// Tries for the exclusive lock without waiting. Closing the descriptor gives back a lock that was
// won, so the check does not itself keep the folder locked. A folder that cannot be opened counts
// as not free.
bool lockIsFree(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// A display number with nothing listening on its TCP port.
int unusedTcpDisplay()
{
    // Binding the port is the test: it fails if something already holds it. The socket is closed
    // again before the number is used, and -1 means that none of the 100 could be bound.
    for (int display = 4400; display < 4500; ++display) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(6000 + display));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(s);
        if (free)
            return display;
    }
    return -1;
}

// Sixteen bytes of mark, then offset and size as 64-bit numbers with the low byte first, 32 bytes
// together. An offset of 0x1234 is written as 34 12 followed by six zeros.
QByteArray trailer(quint64 offset, quint64 size)
{
    QByteArray bytes("TARVIK-BUNDLE-1\n");
    for (const quint64 value : {offset, size}) {
        for (int i = 0; i < 8; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

} // namespace

// Qt Test runs initTestCase once, then init before each test and each of its data rows. A slot
// ending in _data supplies the rows for the slot of the same name. The bundle and the X server are
// shared by the whole run, while folders and report are new for each row.
class TestLauncher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void passesArgumentsAndExitCode_data();
    void passesArgumentsAndExitCode();
    void handsOverFileNameAndNothingElse();
    void folderChoice_data();
    void folderChoice();
    void signalsReachInstaller_data();
    void signalsReachInstaller();
    void signalWhileUnpacking_data();
    void signalWhileUnpacking();
    void ownFailures_data();
    void ownFailures();
    void displayAccepted_data();
    void displayAccepted();
    void descriptorLimit_data();
    void descriptorLimit();
    void sweepsLeftovers();
    void keepsFolderOfRunningInstaller();
    void channelReachesInstaller();
    void silentInstallThroughOneFile();

private:
    // Both bundle makers return an empty string on success and otherwise the reason, which the
    // tests show when they fail.
    QString bundle(const QString &folder, const QString &output);
    QString craftedBundle(const QByteArray &tar, const QString &output);
    Run run(const QString &file, const QStringList &arguments, const QProcessEnvironment &env);
    QProcessEnvironment environment() const;
    QStringList leftInRuntimeFolder() const;
    QStringList noexecWrapper(const QStringList &mountPoints) const;

    // Holds the bundle that m_oneFile names. It is shared between tests, so one that changes the
    // file or needs another name must work on a copy.
    QTemporaryDir m_fixtures;
    FakeXServer m_xServer;
    QString m_oneFile;
    // Replaced in init for each row; m_runtime and m_report belong to the current one and are set
    // again with it.
    std::unique_ptr<IsolatedEnvironment> m_env;
    QString m_runtime;
    QString m_report;
};

QString TestLauncher::bundle(const QString &folder, const QString &output)
{
    QProcess script;
    script.start(QStringLiteral(BUNDLE_SCRIPT), {QStringLiteral(LAUNCHER_PATH), folder, output});
    // Not starting, running longer than two minutes, a crash and a failing exit code all count as
    // failure. The text returned is what the script wrote to its standard error.
    if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QString::fromUtf8(script.readAllStandardError());
    return QString();
}

// A bundle bundle.sh would never make: the launcher, the tar compressed, the trailer.
QString TestLauncher::craftedBundle(const QByteArray &tar, const QString &output)
{
    QProcess zstd;
    zstd.start(QStringLiteral("zstd"), {QStringLiteral("-q"), QStringLiteral("-c")});
    // Two blocks of 512 zeros mark the end of a tar archive; ustarEntry makes single entries
    // without them.
    zstd.write(tar + QByteArray(1024, '\0'));
    // zstd reads until its input ends. With the channel left open it would go on waiting, and the
    // call below would run into its time limit.
    zstd.closeWriteChannel();
    if (!zstd.waitForFinished(60000) || zstd.exitCode() != 0)
        return QStringLiteral("zstd failed");
    const QByteArray launcher = contents(QStringLiteral(LAUNCHER_PATH));
    const QByteArray compressed = zstd.readAllStandardOutput();
    // The compressed data starts right after the launcher, so the launcher's size is its offset.
    // With a launcher of 1000 bytes and 300 compressed ones, the trailer holds 1000 and 300 and
    // begins at byte 1300.
    if (!writeFile(output, launcher + compressed + trailer(quint64(launcher.size()), quint64(compressed.size())))
        || !QFile::setPermissions(output, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("cannot write ") + output;
    return QString();
}

void TestLauncher::initTestCase()
{
    QVERIFY(m_xServer.isListening());
    QVERIFY(m_fixtures.isValid());
    const QString folder = m_fixtures.filePath(QStringLiteral("bundle"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/lib")));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_INSTALLER_PATH), folder + QStringLiteral("/TarvikInstaller")));
    // Filler that is larger than the 32768 bytes the "fsize" row of ownFailures allows, so
    // unpacking this bundle must hit that limit.
    QVERIFY(writeFile(folder + QStringLiteral("/lib/libexample.so.1"), QByteArray(100000, 'x')));
    m_oneFile = m_fixtures.filePath(QStringLiteral("one-file"));
    const QString failure = bundle(folder, m_oneFile);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestLauncher::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    // Read after m_env has been made, since the value has to belong to this row's surroundings.
    m_runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY(QFileInfo(m_runtime).isDir());
    // A fresh path for each row, which lets a test conclude from a missing report that the
    // installer was never started.
    m_report = m_env->path(QStringLiteral("report"));
}

QProcessEnvironment TestLauncher::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKE_INSTALLER_REPORT"), m_report);
    env.insert(QStringLiteral("DISPLAY"), m_xServer.display());
    return env;
}

// Starts the program in the root of the test's surroundings; passesArgumentsAndExitCode expects
// the installer to see this same working directory.
Run TestLauncher::run(const QString &file, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_env->root());
    process.start(file, arguments);
    Run result;
    if (process.waitForFinished(120000)) {
        result.status = process.exitStatus();
        result.exitCode = process.exitCode();
    }
    // Read even after a timeout or a failed start, so that the message is at hand when the result
    // still has its defaults.
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Includes hidden entries and, through QDir::System, dangling links, so an empty list really means
// an empty folder. The entries come sorted by name, which sweepsLeftovers relies on.
QStringList TestLauncher::leftInRuntimeFolder() const
{
    return QDir(m_runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs the program that follows after mounting an empty noexec file system
// over each folder, in a mount namespace of its own (root only). The program
// is opened first and started through that descriptor, as it may lie under
// one of the folders.
QStringList TestLauncher::noexecWrapper(const QStringList &mountPoints) const
{
    // The program is $1 here: it is opened as descriptor 3 and shifted away, leaving its own
    // arguments in "$@". With set -e a mount that fails ends the script, so the launcher cannot
    // run without the condition under test.
    QString script = QStringLiteral("set -e; exec 3<\"$1\"; shift; "
                                    "for d in %1; do mount -t tmpfs -o noexec,mode=0700 tarvik \"$d\"; done; "
                                    "exec /proc/self/fd/3 \"$@\"");
    QStringList quoted;
    for (const QString &point : mountPoints)
        quoted << QLatin1Char('\'') + point + QLatin1Char('\'');
    // Private propagation keeps the mounts from showing up outside, so the test process still sees
    // the real folders. The last "sh" fills $0; the command a caller appends therefore begins at
    // $1.
    return {QStringLiteral("unshare"),
            QStringLiteral("-m"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            script.arg(quoted.join(QLatin1Char(' '))),
            QStringLiteral("sh")};
}

void TestLauncher::passesArgumentsAndExitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("childSignalIgnored");
    QTest::newRow("installed") << QStringList{"exit=0", "/VERYSILENT"} << 0 << false;
    QTest::newRow("directory refused") << QStringList{"exit=1", "/DIR=/opt/a b"} << 1 << false;
    QTest::newRow("failed, Chinese and empty arguments")
        << QStringList{"exit=2", "安装 目录", "", "/DEBUG"} << 2 << false;
    QTest::newRow("guard unavailable") << QStringList{"exit=3"} << 3 << false;
    // Started by something that ignores SIGCHLD: the failure must still come back.
    QTest::newRow("failed, SIGCHLD ignored by the caller") << QStringList{"exit=2"} << 2 << true;
}

void TestLauncher::passesArgumentsAndExitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, childSignalIgnored);
    // An ignored SIGCHLD survives exec, and Linux then discards the status of children that end. A
    // launcher that took over this setting would have no exit code to pass on.
    const Run result =
        childSignalIgnored
            ? run(QStringLiteral("env"), QStringList{QStringLiteral("--ignore-signal=CHLD"), m_oneFile} + arguments,
                  environment())
            : run(m_oneFile, arguments, environment());
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    const auto report = readReport(m_report);
    QCOMPARE(inOrder(report, QStringLiteral("arg")), arguments);
    QCOMPARE(report.value(QStringLiteral("cwd")), m_env->root());
    // Started from its private folder in the runtime folder, which is gone now.
    const QFileInfo exe(report.value(QStringLiteral("exe")));
    QCOMPARE(exe.fileName(), QStringLiteral("TarvikInstaller"));
    // Cutting the last part of the path gives the parent: /x/run/tarvik-setup-AB becomes /x/run.
    // The report still holds the path although the folder has been removed.
    QCOMPARE(exe.dir().absolutePath().section(QLatin1Char('/'), 0, -2), m_runtime);
    QVERIFY(exe.dir().dirName().startsWith(QStringLiteral("tarvik-setup-")));
    // Through the descriptor it unpacked, not by a name someone could swap.
    QVERIFY2(report.value(QStringLiteral("execfn")).startsWith(QStringLiteral("/dev/fd/")),
             qPrintable(report.value(QStringLiteral("execfn"))));
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

void TestLauncher::handsOverFileNameAndNothingElse()
{
    const QString named = m_env->path(QStringLiteral("泽托 安装.run"));
    // A copy under a name with a space and Chinese characters, because the name itself is what the
    // launcher hands on.
    QVERIFY(QFile::copy(m_oneFile, named));
    const QProcessEnvironment env = environment();
    const Run result = run(named, {QStringLiteral("exit=0")}, env);
    QCOMPARE(result.exitCode, 0);

    // The user's environment, plus the one variable the installer removes at start.
    QStringList expected = env.toStringList();
    // Just the file name is expected, although the launcher was started by its full path.
    expected << QStringLiteral("TARVIK_LAUNCHER_FILE=泽托 安装.run");
    // Both lists are sorted because the order of an environment carries no meaning. Comparing them
    // whole makes an added, lost or changed variable fail the test.
    expected.sort();
    QStringList seen = readReport(m_report).values(QStringLiteral("env"));
    seen.sort();
    QCOMPARE(seen, expected);
}

void TestLauncher::folderChoice_data()
{
    // setup selects the branch in folderChoice, and expectedBase is the parent of the private
    // folder, relative to the root of the test's surroundings. Together the rows fix the order:
    // runtime folder, cache folder, temporary folder.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedBase");
    // No branch matches "runtime", so this row runs with the environment as it is.
    QTest::newRow("runtime folder") << "runtime"
                                    << "run";
    QTest::newRow("runtime folder missing: cache folder") << "runtime-missing"
                                                          << "home/.cache";
    QTest::newRow("relative variables: ~/.cache, made") << "relative"
                                                        << "home/.cache";
    QTest::newRow("only the temporary folder") << "tmpdir"
                                               << "tmp";
    QTest::newRow("runtime folder noexec: cache folder") << "noexec"
                                                         << "home/.cache";
    // Whoever can rename in a folder could swap the installer under root.
    QTest::newRow("runtime folder of another user: cache folder") << "runtime-foreign"
                                                                  << "home/.cache";
    QTest::newRow("runtime folder writable by all: cache folder") << "runtime-open"
                                                                  << "home/.cache";
    QTest::newRow("cache folder inside another user's folder: temporary folder") << "cache-under-foreign"
                                                                                 << "tmp";
    // Writable by all like the refused runtime folder, but the sticky bit lets only an entry's
    // owner, the folder's owner or root rename or remove it, so this one is acceptable.
    QTest::newRow("shared sticky temporary folder") << "tmpdir-sticky"
                                                    << "tmp";
}

void TestLauncher::folderChoice()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedBase);
    QProcessEnvironment env = environment();
    // The installer is told to wait, so that its folder can be examined while it still exists.
    QStringList command{m_oneFile, QStringLiteral("wait")};
    if (setup == QLatin1String("runtime-missing")) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_env->path(QStringLiteral("missing")));
    } else if (setup == QLatin1String("relative")) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("run"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("cache"));
        // Removed so that the launcher has to make it. The relative values must be passed over,
        // not resolved against the working directory.
        QVERIFY(QDir(m_env->path(QStringLiteral("home/.cache"))).removeRecursively());
    } else if (setup == QLatin1String("tmpdir")) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        // With HOME gone as well there is no default cache folder to fall back on, which leaves
        // TMPDIR.
        env.remove(QStringLiteral("HOME"));
        env.insert(QStringLiteral("TMPDIR"), m_env->path(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(m_env->path(QStringLiteral("tmp"))));
    } else if (setup == QLatin1String("noexec")) {
        if (::geteuid() != 0)
            QSKIP("mounting a noexec file system needs root");
        command = noexecWrapper({m_runtime}) + command;
    } else if (setup == QLatin1String("runtime-foreign")) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("giving a folder to another user needs root and the account nobody");
        // Root can still write here, so a launcher that merely tried to create its folder would
        // succeed. The row passes only if the owner is looked at.
        QCOMPARE(::chown(QFile::encodeName(m_runtime).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else if (setup == QLatin1String("runtime-open")) {
        QCOMPARE(::chmod(QFile::encodeName(m_runtime).constData(), 0777), 0);
    } else if (setup == QLatin1String("cache-under-foreign")) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("giving a folder to another user needs root and the account nobody");
        const QString theirs = m_env->path(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs + QStringLiteral("/cache")));
        // Only the outer folder changes hands; the cache folder inside keeps its owner. The
        // launcher therefore has to check the parents too.
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), theirs + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TMPDIR"), m_env->path(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(m_env->path(QStringLiteral("tmp"))));
    } else if (setup == QLatin1String("tmpdir-sticky")) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.remove(QStringLiteral("HOME"));
        env.insert(QStringLiteral("TMPDIR"), m_env->path(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(m_env->path(QStringLiteral("tmp"))));
        QCOMPARE(::chmod(QFile::encodeName(m_env->path(QStringLiteral("tmp"))).constData(), 01777), 0);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    // start takes the list by reference, so by the time it runs the program has been taken off and
    // just the arguments are left.
    process.start(command.takeFirst(), command);
    QTRY_VERIFY_WITH_TIMEOUT(readReport(m_report).contains(QStringLiteral("waiting")), 60000);

    // For /x/run/tarvik-setup-AB/TarvikInstaller the folder is /x/run/tarvik-setup-AB, and its own
    // absolutePath is /x/run, the base to compare.
    const QFileInfo folder(QFileInfo(readReport(m_report).value(QStringLiteral("exe"))).absolutePath());
    QCOMPARE(folder.absolutePath(), m_env->path(expectedBase));
    QVERIFY(folder.isDir());
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(folder.filePath()).constData(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be 0700
    // and nothing more.
    QCOMPARE(info.st_mode & 07777, 0700u);
    QCOMPARE(info.st_uid, ::geteuid());
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(60000));
    // The folder has to go even when the installer was ended by a signal.
    QVERIFY(!QFileInfo::exists(folder.filePath()));
}

void TestLauncher::signalsReachInstaller_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("SIGUSR1") << int(SIGUSR1);
    QTest::newRow("SIGUSR2") << int(SIGUSR2);
    QTest::newRow("SIGALRM") << int(SIGALRM);
    QTest::newRow("SIGPIPE") << int(SIGPIPE);
    QTest::newRow("SIGXCPU") << int(SIGXCPU);
    QTest::newRow("SIGXFSZ") << int(SIGXFSZ);
    QTest::newRow("SIGVTALRM") << int(SIGVTALRM);
    QTest::newRow("SIGPROF") << int(SIGPROF);
    QTest::newRow("SIGIO") << int(SIGIO);
    QTest::newRow("SIGPWR") << int(SIGPWR);
    QTest::newRow("real-time signal") << int(SIGRTMIN + 3);
}

void TestLauncher::signalsReachInstaller()
{
    QFETCH(int, sig);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(m_oneFile, {QStringLiteral("wait")});
    QTRY_VERIFY_WITH_TIMEOUT(readReport(m_report).contains(QStringLiteral("waiting")), 60000);
    // Exactly one entry: the private folder, and nothing else put beside it.
    QCOMPARE(leftInRuntimeFolder().size(), 1);

    ::kill(pid_t(process.processId()), sig);
    QVERIFY(process.waitForFinished(60000));
    // The installer got the signal and died of it; the launcher ended the same way.
    QCOMPARE(readReport(m_report).value(QStringLiteral("signal")), QString::number(sig));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

void TestLauncher::signalWhileUnpacking_data()
{
    // Names come without "SIG", because the script uses them both as they are, for kill and %SIG,
    // and with the prefix for the POSIX constants.
    QTest::addColumn<QString>("sig");
    QTest::addColumn<bool>("ignoredByCaller");
    QTest::newRow("SIGTERM") << "TERM" << false;
    QTest::newRow("SIGQUIT") << "QUIT" << false;
    QTest::newRow("SIGUSR1") << "USR1" << false;
    QTest::newRow("SIGUSR2") << "USR2" << false;
    QTest::newRow("SIGALRM") << "ALRM" << false;
    QTest::newRow("SIGPIPE") << "PIPE" << false;
    QTest::newRow("SIGVTALRM") << "VTALRM" << false;
    // Started by nohup: the hangup neither stops it nor reaches the installer.
    QTest::newRow("SIGHUP ignored by the caller") << "HUP" << true;
}

void TestLauncher::signalWhileUnpacking()
{
    // The perl script blocks the signal, sends it to itself and then becomes the launcher. A
    // process keeps its signal mask and its pending signals across exec, so no timing is involved.
    // Exit code 97 would mean that the exec failed.
    QFETCH(QString, sig);
    QFETCH(bool, ignoredByCaller);
    // The signal already pending when the launcher starts: it lands while unpacking.
    const QString script =
        QStringLiteral("use POSIX; %1sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIG%2)); "
                       "kill '%2', $$; exec @ARGV or exit 97")
            .arg(ignoredByCaller ? QStringLiteral("$SIG{%1} = 'IGNORE'; ").arg(sig) : QString(), sig);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(m_env->root());
    process.start(QStringLiteral("perl"), {QStringLiteral("-e"), script, m_oneFile, QStringLiteral("exit=0")});
    QVERIFY(process.waitForFinished(60000));
    // An ignored signal stays ignored across exec, so here the installation must run to its normal
    // end. In the other rows the launcher dies of the signal before the installer starts, which
    // the missing report shows.
    if (ignoredByCaller) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QFile::exists(m_report));
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFile::exists(m_report));
    }
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

void TestLauncher::ownFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    // A part of the text expected on standard error, so that failures sharing an exit code can
    // still be told apart.
    QTest::addColumn<QString>("message");
    QTest::newRow("no display") << "no-display" << kNoDisplay << "no X display";
    QTest::newRow("empty display") << "empty-display" << kNoDisplay << "no X display";
    QTest::newRow("no X server on the display") << "unanswered-display" << kNoDisplay << "no X server answers";
    QTest::newRow("launcher without bundle") << "bare" << kBundleUnreadable << "cannot read the installer";
    QTest::newRow("bundle cut off") << "cut" << kBundleUnreadable << "cannot read the installer";
    QTest::newRow("bundle damaged inside") << "flipped" << kBundleUnreadable << "damaged";
    QTest::newRow("entry leading out") << "dotdot" << kBundleUnreadable << "damaged";
    QTest::newRow("absolute entry") << "absolute" << kBundleUnreadable << "damaged";
    QTest::newRow("link entry, then a file through it") << "link" << kBundleUnreadable << "damaged";
    QTest::newRow("installer without a channel buffer") << "no-channel" << kBundleUnreadable << "damaged";
    QTest::newRow("every folder noexec") << "noexec" << kNoFolder << "no private folder";
    QTest::newRow("file size limit") << "fsize" << kUnpackFailed << "File too large";
    QTest::newRow("duplicate file name") << "duplicate" << kBundleUnreadable << "damaged";
    QTest::newRow("folder, then a file of its name") << "duplicate-folder" << kBundleUnreadable << "damaged";
    QTest::newRow("nothing on localhost's X port") << "tcp-unanswered" << kNoDisplay << "no X server answers";
    QTest::newRow("nothing on [::1]'s X port") << "tcp6-unanswered" << kNoDisplay << "no X server answers";
    QTest::newRow("server wants a cookie, none held") << "no-cookie" << kNoDisplay << "No protocol specified";
    QTest::newRow("server wants another cookie") << "wrong-cookie" << kNoDisplay << "Invalid MIT-MAGIC-COOKIE-1";
}

void TestLauncher::ownFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcessEnvironment env = environment();
    // Rows that build a bundle of their own write it here; the others point file at the shared
    // one.
    QString file = m_env->path(QStringLiteral("one-file"));
    QStringList wrapper;
    // Where the planted entries would land. From run/tarvik-setup-AB, the name "../../escaped"
    // leads up two folders to the root and so to this very path.
    const QString outside = m_env->path(QStringLiteral("escaped"));
    const QByteArray whole = contents(m_oneFile);
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::ExeOwner;
    // Declared outside the branches because the server must still be answering when the launcher
    // runs further down.
    std::unique_ptr<FakeXServer> server;
    if (fault == QLatin1String("no-display")) {
        env.remove(QStringLiteral("DISPLAY"));
        file = m_oneFile;
    } else if (fault == QLatin1String("empty-display")) {
        env.insert(QStringLiteral("DISPLAY"), QString());
        file = m_oneFile;
    } else if (fault == QLatin1String("unanswered-display")) {
        const int display = unansweredDisplay(4342);
        QVERIFY(display >= 0);
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral("unix:%1.0").arg(display));
        file = m_oneFile;
    } else if (fault == QLatin1String("bare")) {
        file = QStringLiteral(LAUNCHER_PATH);
    } else if (fault == QLatin1String("cut")) {
        QVERIFY(writeFile(file, whole.left(whole.size() - 1000)) && QFile::setPermissions(file, runnable));
    } else if (fault == QLatin1String("flipped")) {
        QByteArray damaged = whole;
        // 200 bytes past the end of the launcher lies inside the compressed data. The exclusive or
        // with a nonzero value is certain to change the byte.
        const int middle = int(QFileInfo(QStringLiteral(LAUNCHER_PATH)).size()) + 200;
        damaged[middle] = char(damaged.at(middle) ^ 0x55);
        QVERIFY(writeFile(file, damaged) && QFile::setPermissions(file, runnable));
    } else if (fault == QLatin1String("dotdot")) {
        QCOMPARE(craftedBundle(ustarEntry("../../escaped", '0', "planted"), file), QString());
    } else if (fault == QLatin1String("absolute")) {
        QCOMPARE(craftedBundle(ustarEntry(QFile::encodeName(outside), '0', "planted"), file), QString());
    } else if (fault == QLatin1String("link")) {
        // Type 2 is a symbolic link. It points "lib" at the root of the surroundings, so following
        // it would write "lib/escaped" to the path in outside.
        QCOMPARE(craftedBundle(ustarEntry("lib", '2', {}, QFile::encodeName(m_env->root()))
                                   + ustarEntry("lib/escaped", '0', "planted"),
                               file),
                 QString());
    } else if (fault == QLatin1String("no-channel")) {
        // The archive and the file name are in order, and the script would return 0 if started.
        // Exit code 120 therefore shows that it was refused beforehand.
        QCOMPARE(craftedBundle(ustarEntry("TarvikInstaller", '0', "#!/bin/sh\nexit 0\n"), file), QString());
    } else if (fault == QLatin1String("noexec")) {
        if (::geteuid() != 0)
            QSKIP("mounting a noexec file system needs root");
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.remove(QStringLiteral("HOME"));
        env.remove(QStringLiteral("TMPDIR"));
        // The runtime folder comes first: with /tmp covered before it, a runtime folder below /tmp
        // could no longer be found to mount on. Removing the three variables above leaves no other
        // place to unpack.
        wrapper = noexecWrapper({m_runtime, QStringLiteral("/tmp")});
        file = m_oneFile;
    } else if (fault == QLatin1String("fsize")) {
        // Whatever this process ignores, the launcher starts with SIGXFSZ at its default.
        wrapper = QStringList{QStringLiteral("env"), QStringLiteral("--default-signal=XFSZ"), QStringLiteral("prlimit"),
                              QStringLiteral("--fsize=32768"), QStringLiteral("--")};
        // The limit applies to writing, so the launcher can still read its own larger file.
        // SIGXFSZ would by default kill it, yet the row expects a normal exit with a message.
        file = m_oneFile;
    } else if (fault == QLatin1String("duplicate")) {
        QCOMPARE(craftedBundle(
                     ustarEntry("TarvikInstaller", '0', "first") + ustarEntry("TarvikInstaller", '0', "again"), file),
                 QString());
    } else if (fault == QLatin1String("duplicate-folder")) {
        // Type 5 is a folder, so the second entry asks for a plain file where a folder already
        // stands.
        QCOMPARE(craftedBundle(ustarEntry("lib", '5', {}) + ustarEntry("lib", '0', "again"), file), QString());
    } else if (fault == QLatin1String("tcp-unanswered") || fault == QLatin1String("tcp6-unanswered")) {
        const int display = unusedTcpDisplay();
        QVERIFY(display >= 0);
        env.insert(
            QStringLiteral("DISPLAY"),
            QString::fromLatin1(fault == QLatin1String("tcp-unanswered") ? "localhost:%1" : "[::1]:%1").arg(display));
        file = m_oneFile;
    } else if (fault == QLatin1String("no-cookie") || fault == QLatin1String("wrong-cookie")) {
        server = std::make_unique<FakeXServer>(FakeXServer::Local, QByteArray(16, '\x5a'));
        QVERIFY(server->isListening());
        env.insert(QStringLiteral("DISPLAY"), server->display());
        const QString authority = m_env->path(QStringLiteral("Xauthority"));
        // Set in both rows, so that no authority file of the user is consulted. For "no-cookie"
        // the file is not created; for "wrong-cookie" its entry fits host and display, and only
        // the cookie differs.
        env.insert(QStringLiteral("XAUTHORITY"), authority);
        if (fault == QLatin1String("wrong-cookie"))
            QVERIFY(writeFile(authority, authorityEntry(256, hostName(), QByteArray::number(server->number()),
                                                        QByteArray(16, '\x11'))));
        file = m_oneFile;
    }
    QStringList command = wrapper;
    // The installer would be asked for 0, so an expected code of 120 or more can only come from
    // the launcher.
    command << file << QStringLiteral("exit=0");
    // Without a wrapper this is the bundle itself; with one it is the wrapper's program, and the
    // bundle follows among the arguments.
    const QString program = command.takeFirst();
    const Run result = run(program, command, env);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.startsWith(QStringLiteral("TarvikInstaller: ")) && result.err.contains(message),
             qPrintable(result.err));
    QVERIFY(!QFile::exists(m_report));
    QVERIFY(!QFile::exists(outside));
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

void TestLauncher::displayAccepted_data()
{
    // The %1 in display is replaced by the server's number, which is not known before the server
    // has found a free one. authority says how the cookie file is to be found.
    QTest::addColumn<int>("transport");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("authority");
    QTest::newRow("local display, cookie in XAUTHORITY") << int(FakeXServer::Local) << ":%1"
                                                         << "XAUTHORITY";
    QTest::newRow("unix:N.0, cookie in ~/.Xauthority") << int(FakeXServer::Local) << "unix:%1.0"
                                                       << "HOME";
    QTest::newRow("localhost:N over TCP") << int(FakeXServer::Tcp4) << "localhost:%1"
                                          << "XAUTHORITY";
    QTest::newRow("127.0.0.1:N over TCP") << int(FakeXServer::Tcp4) << "127.0.0.1:%1"
                                          << "XAUTHORITY";
    QTest::newRow("[::1]:N over TCP") << int(FakeXServer::Tcp6) << "[::1]:%1"
                                      << "XAUTHORITY";
}

// A server that wants the user's cookie gets it, found as Xlib would.
void TestLauncher::displayAccepted()
{
    QFETCH(int, transport);
    QFETCH(QString, display);
    QFETCH(QString, authority);
    const QByteArray cookie("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    FakeXServer server(FakeXServer::Transport(transport), cookie);
    // Only the IPv6 row may be skipped. For the other transports a server that does not listen is
    // a failure.
    if (!server.isListening() && transport == FakeXServer::Tcp6)
        QSKIP("no IPv6 loopback here");
    QVERIFY(server.isListening());
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DISPLAY"), display.arg(server.number()));
    // In the HOME row the variable is removed below, so that the file in the home folder is the
    // one to be found.
    const QString file = authority == QLatin1String("HOME") ? m_env->path(QStringLiteral("home/.Xauthority"))
                                                            : m_env->path(QStringLiteral("Xauthority"));
    if (authority == QLatin1String("HOME"))
        env.remove(QStringLiteral("XAUTHORITY"));
    else
        env.insert(QStringLiteral("XAUTHORITY"), file);
    // Another display's cookie first, as a shared authority file has it.
    QVERIFY(writeFile(file, authorityEntry(256, hostName(), "7", QByteArray(16, 'x'))
                                + authorityEntry(256, hostName(), QByteArray::number(server.number()), cookie)));
    // The server refuses any other cookie, so exit code 0 shows that the entry was chosen by its
    // display number and not by its place in the file.
    const Run result = run(m_oneFile, {QStringLiteral("exit=0")}, env);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY(QFile::exists(m_report));
}

void TestLauncher::descriptorLimit_data()
{
    QTest::addColumn<int>("limit");
    // A limit of N allows the descriptors 0 to N - 1. With the three standard ones open, 4 leaves
    // room for one more and 8 for five.
    for (int limit = 4; limit <= 8; ++limit)
        QTest::addRow("ulimit -n %d", limit) << limit;
}

// Too few descriptors is said as such, never as a damaged file or a missing folder.
void TestLauncher::descriptorLimit()
{
    QFETCH(int, limit);
#if defined(__SANITIZE_ADDRESS__)
    if (limit < 6)
        QSKIP("the installer's sanitizer runtime is a library the loader cannot open within this limit");
#endif
    const Run result =
        run(QStringLiteral("prlimit"),
            {QStringLiteral("--nofile=%1").arg(limit), QStringLiteral("--"), m_oneFile, QStringLiteral("exit=0")},
            environment());
    QCOMPARE(result.status, QProcess::NormalExit);
    // Success is accepted at any limit, so the test does not fix how many descriptors the launcher
    // needs. If it fails, it must name the real cause and must not have started the installer.
    if (result.exitCode != 0) {
        QVERIFY2(result.err.contains(QStringLiteral("Too many open files")), qPrintable(result.err));
        QVERIFY2(result.exitCode != kBundleUnreadable && result.exitCode != kNoFolder, qPrintable(result.err));
        QVERIFY(!QFile::exists(m_report));
    }
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

// What a launcher killed outright leaves is removed by the next start: this
// user's folders only, never through a link, never one whose lock is held.
void TestLauncher::sweepsLeftovers()
{
    const QString outside = m_env->path(QStringLiteral("outside"));
    QVERIFY(writeFile(outside, "kept"));
    const QDir runtime(m_runtime);
    const QString leftover = runtime.filePath(QStringLiteral("tarvik-setup-AAAAAA"));
    // This folder belongs to the user and is not locked, so it must go with everything in it. The
    // two links inside lead out to a file and a folder that have to survive.
    QVERIFY(QDir().mkpath(leftover + QStringLiteral("/lib/sub")));
    QVERIFY(writeFile(leftover + QStringLiteral("/lib/sub/file"), "x"));
    QVERIFY(QFile::link(outside, leftover + QStringLiteral("/lib/link")));
    QVERIFY(QFile::link(m_env->path(QStringLiteral("home")), leftover + QStringLiteral("/folder-link")));
    const QString locked = runtime.filePath(QStringLiteral("tarvik-setup-BBBBBB"));
    QVERIFY(QDir().mkpath(locked));
    // The lock lasts as long as this descriptor is open, so it is closed only after the run.
    // O_CLOEXEC keeps the launcher from inheriting it.
    const int lock = ::open(QFile::encodeName(locked).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
    const QString linked = runtime.filePath(QStringLiteral("tarvik-setup-CCCCCC"));
    // Has the right name but is a link, so it must be neither followed nor removed.
    QVERIFY(QFile::link(m_env->path(QStringLiteral("home")), linked));
    const QString otherName = runtime.filePath(QStringLiteral("tarvik-other"));
    QVERIFY(QDir().mkpath(otherName));
    // Listed in the order of the names, as leftInRuntimeFolder returns them; the entry added below
    // for another user sorts last.
    QStringList expected{QStringLiteral("tarvik-other"), QStringLiteral("tarvik-setup-BBBBBB"),
                         QStringLiteral("tarvik-setup-CCCCCC")};
    const passwd *nobody = ::getpwnam("nobody");
    // Giving a folder away needs root. Without it this one case is left out and the rest of the
    // test still runs.
    if (::geteuid() == 0 && nobody) {
        const QString theirs = runtime.filePath(QStringLiteral("tarvik-setup-DDDDDD"));
        QVERIFY(QDir().mkpath(theirs));
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        expected << QStringLiteral("tarvik-setup-DDDDDD");
    }

    const Run result = run(m_oneFile, {QStringLiteral("exit=0")}, environment());
    ::close(lock);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(leftInRuntimeFolder(), expected);
    QCOMPARE(contents(outside), QByteArray("kept"));
    QVERIFY(QFileInfo(m_env->path(QStringLiteral("home"))).isDir());
}

// The installer holds its folder's lock: a launcher killed outright (SIGKILL)
// leaves it running, and a later start must not pull its files away.
void TestLauncher::keepsFolderOfRunningInstaller()
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(m_oneFile, {QStringLiteral("wait")});
    QTRY_VERIFY_WITH_TIMEOUT(readReport(m_report).contains(QStringLiteral("waiting")), 60000);
    const auto report = readReport(m_report);
    const QString folder = QFileInfo(report.value(QStringLiteral("exe"))).absolutePath();
    // The installer is the launcher's child, not this test's, so its process id has to come from
    // the report.
    const pid_t installer = pid_t(report.value(QStringLiteral("pid")).toInt());
    // A missing or unreadable id becomes 0, and kill with 0 would signal the test's own process
    // group.
    QVERIFY(installer > 0);
    // SIGKILL cannot be caught, so the launcher can neither pass it on nor remove its folder.
    first.kill();
    QVERIFY(first.waitForFinished(60000));

    const QProcessEnvironment env = environment();
    QProcessEnvironment second = env;
    // A report of its own: the second start would otherwise truncate the file in which the first
    // installer still has to write its signal.
    second.insert(QStringLiteral("FAKE_INSTALLER_REPORT"), m_env->path(QStringLiteral("second-report")));
    QCOMPARE(run(m_oneFile, {QStringLiteral("exit=0")}, second).exitCode, 0);
    QVERIFY(QFileInfo(folder + QStringLiteral("/TarvikInstaller")).isFile());

    QCOMPARE(::kill(installer, SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(readReport(m_report).value(QStringLiteral("signal")), QString::number(SIGTERM), 60000);
    // Its end is not ours to wait for: the lock comes free once it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(lockIsFree(folder), 60000);
    // With the lock free, the abandoned folder is an ordinary leftover, and this start must remove
    // it as well as its own.
    QCOMPARE(run(m_oneFile, {QStringLiteral("exit=0")}, second).exitCode, 0);
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

void TestLauncher::channelReachesInstaller()
{
    const QString file = m_env->path(QStringLiteral("one-file"));
    // A copy, since setting the channel changes the file and the shared bundle must keep its
    // value.
    QVERIFY(QFile::copy(m_oneFile, file));
    QProcess tool;
    tool.start(QStringLiteral(CHANNEL_TOOL_PATH), {QStringLiteral("get"), file});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray("guanwang\n"));
    tool.start(QStringLiteral(CHANNEL_TOOL_PATH), {QStringLiteral("set"), file, QStringLiteral("渠道abc")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);

    QCOMPARE(run(file, {QStringLiteral("exit=0")}, environment()).exitCode, 0);
    QCOMPARE(readReport(m_report).value(QStringLiteral("channel")), QStringLiteral("渠道abc"));
}

void TestLauncher::silentInstallThroughOneFile()
{
    const QString folder = m_env->path(QStringLiteral("real-bundle"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(INSTALLER_PATH), folder + QStringLiteral("/TarvikInstaller")));
    // The name is part of the test: the installer must write it to MyAppName.txt, although it runs
    // from an unpacked copy with another name.
    const QString file = m_env->path(QStringLiteral("zelto-setup-7"));
    const QString failure = bundle(folder, file);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess tool;
    tool.start(QStringLiteral(CHANNEL_TOOL_PATH), {QStringLiteral("set"), file, QStringLiteral("qudao7")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);

    const QString installDir = m_env->path(QStringLiteral("Zelto"));
    const Run result = run(file, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installDir},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(contents(installDir + QStringLiteral("/MyAppName.txt")), QByteArray("zelto-setup-7"));
    // Compared byte for byte: the lines are separated by CR LF, and nothing follows the last one.
    QCOMPARE(contents(installDir + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=qudao7"));
    const QString registry = qEnvironmentVariable("TARVIK_REGISTRY_DIR");
    // Joined so that the entry may be in either view. A view without a file adds nothing, as
    // contents then returns an empty array.
    const QByteArray views =
        contents(registry + QStringLiteral("/registry32.ini")) + contents(registry + QStringLiteral("/registry64.ini"));
    QVERIFY2(views.contains("src_channel=sz:qudao7"), views.constData());
    QVERIFY(QFileInfo(installDir + QStringLiteral("/zelto.exe")).isExecutable());
    QCOMPARE(leftInRuntimeFolder(), QStringList());
}

// Runs the tests under a QCoreApplication, so the test program itself needs no display.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
