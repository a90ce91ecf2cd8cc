/*
 * Checks the text of a log line and how Log treats its file: when it opens, appends, refuses and
 * whom a new file belongs to. Most file tests write through Log to logPath(), inside a temporary
 * folder that init() renews for each run, and read the result back with lines() or contentOf().
 * The last test works in a folder of its own and changes state of the whole process, which it has
 * to restore before it checks anything.
 */
#include "core/log.h"
#include "platform/useraccount.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class TestLog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void formatTime_data();
    void formatTime();
    void lineIsFilledLiterally();
    void qualifiedName_data();
    void qualifiedName();
    void closedLogWritesNothing();
    void appendsAcrossRuns();
    void secondOpenKeepsLogOpen();
    void unopenableFileLeavesLogClosed();
    void threadsNeverInterleave();
    void neverWritesIntoWhatIsPlanted_data();
    void neverWritesIntoWhatIsPlanted();
    void newLogBelongsToTheFoldersSudoUser_data();
    void newLogBelongsToTheFoldersSudoUser();

private:
    QString logPath() const { return m_dir->filePath(QStringLiteral("TarvikInstaller.log")); }
    QStringList lines() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// The marker keeps a file that can't be opened from passing for an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Answers every name with the same account, so the test needs no such user on the system.
std::optional<Platform::UserAccount> accountOf4242(const QByteArray &)
{
    Platform::UserAccount account;
    account.userId = 4242;
    account.groupId = 4242;
    account.groups = {4242};
    return account;
}

} // namespace

void TestLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Splits the log into lines without an empty last entry: "first\nsecond\n" gives two strings,
// where splitting it unchopped would give three. A file that can't be opened gives an empty list,
// but an empty file gives one empty string.
QStringList TestLog::lines() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

void TestLog::formatTime_data()
{
    // The fraction is three digits with trailing zeros dropped, but at least one digit stays: 250
    // becomes "25", 10 goes from "010" to "01", and 0 ends as "0".
    QTest::addColumn<int>("msec");
    QTest::addColumn<QString>("expected");
    QTest::newRow("7 ms keeps leading zeros") << 7 << "2024-03-09 10:04:05.007";
    QTest::newRow("250 ms drops one zero") << 250 << "2024-03-09 10:04:05.25";
    QTest::newRow("200 ms drops two zeros") << 200 << "2024-03-09 10:04:05.2";
    QTest::newRow("0 ms keeps one digit") << 0 << "2024-03-09 10:04:05.0";
    QTest::newRow("10 ms") << 10 << "2024-03-09 10:04:05.01";
    QTest::newRow("999 ms") << 999 << "2024-03-09 10:04:05.999";
}

void TestLog::formatTime()
{
    QFETCH(int, msec);
    QFETCH(QString, expected);
    const QDateTime time(QDate(2024, 3, 9), QTime(10, 4, 5, msec));
    QCOMPARE(Log::formatTime(time), expected);
}

void TestLog::lineIsFilledLiterally()
{
    const QDateTime time(QDate(2024, 3, 9), QTime(22, 4, 5, 7));
    // File name and message both contain place markers. Filling a template with chained
    // QString::arg() calls would replace markers inside text already inserted; here they must come
    // out unchanged.
    const QByteArray line = Log::formatLine(time, "app/%2.cpp", 42, "main", QStringLiteral("进度 %1 100%"));
    QCOMPARE(QString::fromUtf8(line),
             QStringLiteral("2024-03-09 22:04:05.007 File:(app/%2.cpp) Line:(42) Function:(main) Info:进度 %1 100%\n"));
}

void TestLog::qualifiedName_data()
{
    // The inputs have the form of __PRETTY_FUNCTION__. Return type, parameters and a trailing
    // const go, while the scopes stay. A constructor has no return type, so no space comes before
    // its name.
    QTest::addColumn<QByteArray>("pretty");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("free function") << QByteArray("int main(int, char**)") << QByteArray("main");
    QTest::newRow("member") << QByteArray("virtual void QInstlThread::run()") << QByteArray("QInstlThread::run");
    QTest::newRow("namespaced") << QByteArray("bool Ns::Cls::f(const QString&) const") << QByteArray("Ns::Cls::f");
    QTest::newRow("constructor") << QByteArray("InstallerInfo::InstallerInfo(QObject*)")
                                 << QByteArray("InstallerInfo::InstallerInfo");
}

void TestLog::qualifiedName()
{
    QFETCH(QByteArray, pretty);
    QFETCH(QByteArray, expected);
    QCOMPARE(qualifiedFunctionName(pretty.constData()), expected);
}

void TestLog::closedLogWritesNothing()
{
    // Constructing a Log does not create the file, and a write before open() is dropped.
    Log log(logPath());
    log.write("f.cpp", 1, "main", QStringLiteral("unseen"));
    QVERIFY(!QFile::exists(logPath()));
}

void TestLog::appendsAcrossRuns()
{
    for (const char *message : {"first", "second"}) {
        // Each pass destroys its Log, so the second open() meets an existing file, as a second run
        // would. Truncating it would lose "first".
        Log log(logPath());
        QVERIFY(log.open());
        log.write("f.cpp", 1, "main", QString::fromLatin1(message));
    }
    const QStringList written = lines();
    QCOMPARE(written.size(), 2);
    QVERIFY(written.at(0).endsWith(QLatin1String("Info:first")));
    QVERIFY(written.at(1).endsWith(QLatin1String("Info:second")));
}

void TestLog::secondOpenKeepsLogOpen()
{
    Log log(logPath());
    QVERIFY(log.open());
    // The second call returns false although the log stays usable, so isOpen() and not this result
    // tells whether writes arrive.
    QVERIFY(!log.open());
    QVERIFY(log.isOpen());
    log.write("f.cpp", 1, "main", QStringLiteral("still open"));
    // The Log is still alive here, so the line must have reached the file without waiting for a
    // close.
    QCOMPARE(lines().size(), 1);
}

void TestLog::unopenableFileLeavesLogClosed()
{
    Log log(m_dir->filePath(QStringLiteral("missing/dir/TarvikInstaller.log")));
    QVERIFY(!log.open());
    QVERIFY(!log.isOpen());
    // Only has to return: the parent folders do not exist, so there is no file to look at.
    log.write("f.cpp", 1, "main", QStringLiteral("lost"));
}

void TestLog::threadsNeverInterleave()
{
    Log log(logPath());
    QVERIFY(log.open());
    constexpr int kLines = 2000;
    // Both threads share one Log. Each fills its messages with a single letter, so a line mixed
    // from both is recognisable.
    const auto writer = [&log](QChar fill) {
        const QString message(300, fill);
        for (int i = 0; i < kLines; ++i)
            log.write("worker.cpp", i, "QInstlThread::run", message);
    };
    std::unique_ptr<QThread> a(QThread::create(writer, QLatin1Char('a')));
    std::unique_ptr<QThread> b(QThread::create(writer, QLatin1Char('b')));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));

    // The milliseconds may have one to three digits because formatTime() drops trailing zeros. The
    // message must be 300 times one letter, so a single foreign character or a torn line fails the
    // match.
    const QRegularExpression whole(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3} File:\(worker\.cpp\) Line:\(\d+\) Function:\(QInstlThread::run\) Info:(a{300}|b{300})$)"));
    const QStringList written = lines();
    // Catches lost lines, which the pattern alone would not notice.
    QCOMPARE(written.size(), 2 * kLines);
    for (const QString &line : written)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(120)));
}

void TestLog::neverWritesIntoWhatIsPlanted_data()
{
    QTest::addColumn<QString>("planted");

    QTest::newRow("link to a file") << "link";
    QTest::newRow("link to nothing yet") << "dangling";
    QTest::newRow("second name of a file") << "hard link";
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
}

// Root running with /DEBUG in a folder a user can write: whatever that user
// left at the log's name, nothing outside gets a line, and nothing blocks.
void TestLog::neverWritesIntoWhatIsPlanted()
{
    QFETCH(QString, planted);
    const QByteArray name = QFile::encodeName(logPath());
    const QString victim = m_dir->filePath(QStringLiteral("root-only"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("secret\n");
    file.close();
    // Stays absent unless open() follows the dangling link and creates its target.
    const QString missing = m_dir->filePath(QStringLiteral("created-by-root"));
    // The first two rows make symbolic links. A hard link instead looks like a regular file and
    // differs only in its link count. The last branch serves the "folder" row.
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(victim, logPath()));
    else if (planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(missing, logPath()));
    else if (planted == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(victim).constData(), name.constData()), 0);
    else if (planted == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0666), 0);
    else
        QCOMPARE(::mkdir(name.constData(), 0777), 0);

    Log log(logPath());
    // For the named pipe, returning at all is part of the test, since a plain open for writing
    // waits until a reader appears.
    QVERIFY(!log.open());
    log.write("f.cpp", 1, "main", QStringLiteral("planted"));

    QCOMPARE(contentOf(victim), QByteArray("secret\n"));
    QVERIFY(!QFile::exists(missing));
}

void TestLog::newLogBelongsToTheFoldersSudoUser_data()
{
    QTest::addColumn<uint>("folderOwner");

    // In both rows SUDO_USER names the user with id 4242. The folder's owner decides: 4242 gets
    // the file in a folder of its own, while in root's folder the file stays root's.
    QTest::newRow("the sudo user's folder") << 4242u;
    QTest::newRow("root's folder") << 0u;
}

void TestLog::newLogBelongsToTheFoldersSudoUser()
{
    // Giving a folder to another user also needs root.
    if (::geteuid() != 0)
        QSKIP("only root runs for a sudo user");
    QFETCH(uint, folderOwner);
    IsolatedEnvironment environment;
    QVERIFY(environment.isValid());
    const QString folder = environment.path(QStringLiteral("Downloads"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), folderOwner, folderOwner), 0);
    // The log gets a relative name below, so the current folder decides where it is created.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    qputenv("SUDO_USER", "planter");
    Platform::setAccountLookup(accountOf4242);

    Log log(QStringLiteral("TarvikInstaller.log"));
    // The result is kept and checked only after the clean-up. A failing QVERIFY returns at once
    // and would leave the lookup, SUDO_USER and current folder changed for later tests.
    const bool opened = log.open();
    log.write("f.cpp", 1, "main", QStringLiteral("owned"));

    Platform::setAccountLookup(nullptr);
    qunsetenv("SUDO_USER");
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(opened);
    struct stat status = {};
    // lstat() describes the entry itself, so a link at this name would not be mistaken for its
    // target.
    QCOMPARE(::lstat(QFile::encodeName(folder + QStringLiteral("/TarvikInstaller.log")).constData(), &status), 0);
    QCOMPARE(uint(status.st_uid), folderOwner);
    QCOMPARE(uint(status.st_gid), folderOwner);
    // The mask removes the file type and keeps the permission bits, including set-user-id and its
    // like.
    QCOMPARE(status.st_mode & 07777, mode_t(0644));
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
