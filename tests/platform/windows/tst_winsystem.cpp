// Folders, disk space, the session, the peer check, the log file and the
// reasons shown, as Windows provides them.
#include "platform/diskspace.h"
#include "platform/logfile.h"
#include "platform/peeruser.h"
#include "platform/processresources.h"
#include "platform/sessiondirectory.h"
#include "platform/systemfolders.h"
#include "platform/userreason.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <io.h>

#include <windows.h>

#include <shlobj.h>

using Platform::FolderRole;

// Compares what the Platform functions report with what Windows itself answers: known folders,
// free space, session id, pipe peers, file links, error texts and processor affinity. Expected
// values are mostly asked of Windows at run time, so the tests do not depend on where folders lie
// or which language the system speaks. The tests share no state in the class, but the affinity
// test changes the whole process and has to put it back. Declaring FolderRole as a metatype lets
// it travel through the QTest data columns.
Q_DECLARE_METATYPE(Platform::FolderRole)

namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// An empty result means that Windows could not supply the folder. Separators are turned to forward
// slashes to match Qt's paths.
QString knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // Needed whether or not the call succeeded; freeing null does nothing.
    CoTaskMemFree(path);
    return folder;
}

} // namespace

class TestWinSystem : public QObject
{
    Q_OBJECT
private slots:
    void folderRole_data();
    void folderRole();
    void programFolderOfThe32BitProgram();
    void freeBytesOfNearestExistingFolder();
    void sessionDirectoryIsPerSession();
    void peerOnSameUser();
    void logAppendsAndRefusesSecondName();
    void reasonInChinese_data();
    void reasonInChinese();
    void coresFollowTheAffinity();
};

void TestWinSystem::folderRole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<FolderRole>("role");
    const QString windows = knownFolder(FOLDERID_Windows);
    const QString programs = knownFolder(FOLDERID_ProgramFilesX86);
    QTest::newRow("windows") << windows << FolderRole::System;
    // Windows paths ignore letter case, so the role must not change with it.
    QTest::newRow("windows, other letter case") << windows.toUpper() << FolderRole::System;
    QTest::newRow("windows, backslashes") << QDir::toNativeSeparators(windows) << FolderRole::System;
    QTest::newRow("system32") << knownFolder(FOLDERID_System) << FolderRole::System;
    QTest::newRow("program files (x86)") << programs << FolderRole::System;
    QTest::newRow("program files") << knownFolder(FOLDERID_ProgramFiles) << FolderRole::System;
    QTest::newRow("profile") << knownFolder(FOLDERID_Profile) << FolderRole::User;
    QTest::newRow("desktop") << knownFolder(FOLDERID_Desktop) << FolderRole::User;
    QTest::newRow("documents") << knownFolder(FOLDERID_Documents) << FolderRole::User;
    QTest::newRow("roaming data") << knownFolder(FOLDERID_RoamingAppData) << FolderRole::User;
    // Only the known folder itself has a special role: a program's own folder directly inside it
    // is ordinary, here and on the desktop.
    QTest::newRow("folder in program files") << programs + QStringLiteral("/Zelto") << FolderRole::Ordinary;
    QTest::newRow("folder on the desktop")
        << knownFolder(FOLDERID_Desktop) + QStringLiteral("/Zelto") << FolderRole::Ordinary;
}

void TestWinSystem::folderRole()
{
    QFETCH(QString, path);
    QFETCH(FolderRole, role);
    // A known folder that Windows could not supply would arrive as an empty path; this stops the
    // row before a role is compared for nothing.
    QVERIFY(!path.isEmpty());
    QCOMPARE(Platform::folderRole(path), role);
}

void TestWinSystem::programFolderOfThe32BitProgram()
{
    const QString expected =
        Platform::isPrivileged() ? knownFolder(FOLDERID_ProgramFilesX86) : knownFolder(FOLDERID_UserProgramFiles);
    QCOMPARE(Platform::defaultProgramFolder(), expected);
}

void TestWinSystem::freeBytesOfNearestExistingFolder()
{
    QTemporaryDir dir;
    ULARGE_INTEGER available = {};
    // The first figure is what this user may still write, with any quota applied, rather than all
    // the free space of the disk.
    QVERIFY(GetDiskFreeSpaceExW(wide(QDir::toNativeSeparators(dir.path())), &available, nullptr, nullptr));
    // None of the three levels exists, so the answer has to come from dir, the nearest parent that
    // does.
    const std::optional<quint64> free = Platform::freeBytes(dir.filePath(QStringLiteral("not/yet/there")));
    QVERIFY(free.has_value());
    // Other writers may change it meanwhile; a wrong folder or unit would be far off.
    QVERIFY2(qAbs(qint64(*free) - qint64(available.QuadPart)) < (qint64(64) << 20),
             qPrintable(QStringLiteral("%1 against %2").arg(*free).arg(available.QuadPart)));
    // An empty path has no existing parent to fall back on, so there is no figure rather than
    // zero.
    QVERIFY(!Platform::freeBytes(QString()).has_value());
}

void TestWinSystem::sessionDirectoryIsPerSession()
{
    DWORD session = 0;
    QVERIFY(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const QString found = Platform::sessionDirectory();
    // In session 1 the folder name ends in "tarvik-session-1", so two sessions of one user get
    // different folders.
    QCOMPARE(found, knownFolder(FOLDERID_LocalAppData) + QStringLiteral("/tarvik-session-") + QString::number(session));
    QVERIFY(QFileInfo(found).isDir());
    // A missing parent gives an empty string.
    QCOMPARE(Platform::sessionDirectory(QStringLiteral("C:/no/such/parent")), QString());
}

void TestWinSystem::peerOnSameUser()
{
    // Named as the single-instance guard names its pipe: a path in the session folder.
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name =
        Platform::sessionDirectory() + QStringLiteral("/tarvik-test-%1.socket").arg(GetCurrentProcessId());
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(server.waitForNewConnection(5000));
    // The server owns this socket, so it is not deleted here. Its descriptor is the server's end
    // of the pipe, from which the user at the other end is checked.
    QLocalSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(Platform::isSameUserPeer(accepted->socketDescriptor()));
    // Not a pipe at all: no peer to vouch for.
    QFile plain(QDir::temp().filePath(QStringLiteral("tarvik-test-%1").arg(GetCurrentProcessId())));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // QFile::handle() is a C runtime descriptor, while the socket descriptor above is a Windows
    // handle. _get_osfhandle converts it, so the function gets a valid handle of the wrong kind
    // and not merely a bad number.
    QVERIFY(!Platform::isSameUserPeer(qintptr(_get_osfhandle(plain.handle()))));
    plain.remove();
}

void TestWinSystem::logAppendsAndRefusesSecondName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("日志.log"));
    // The file is opened afresh for each line. The first round creates it and the second must
    // append: truncating would leave only "two\n".
    for (const char *line : {"one\n", "two\n"}) {
        QFile log(path);
        QVERIFY(Platform::openLogFile(path, &log));
        QVERIFY(log.write(line) > 0);
        log.close();
    }
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("one\ntwo\n"));
    written.close();

    // A second name elsewhere would carry the log where its writer never meant.
    const QString other = dir.filePath(QStringLiteral("elsewhere.log"));
    // The new name comes first and the existing file second. After this the file has two names,
    // and opening it by its original one must fail too.
    QVERIFY(CreateHardLinkW(wide(QDir::toNativeSeparators(other)), wide(QDir::toNativeSeparators(path)), nullptr));
    QFile log(path);
    QVERIFY(!Platform::openLogFile(path, &log));
}

void TestWinSystem::reasonInChinese_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    // qt_error_string gives the system's own wording in its own language, so the rows are built
    // from error codes and hold on any display language.
    QTest::newRow("disk full") << qt_error_string(ERROR_DISK_FULL) << "磁盘空间不足";
    QTest::newRow("access denied") << qt_error_string(ERROR_ACCESS_DENIED) << "权限不足";
    QTest::newRow("no such file") << qt_error_string(ERROR_FILE_NOT_FOUND) << "文件或文件夹不存在";
    QTest::newRow("no such folder") << qt_error_string(ERROR_PATH_NOT_FOUND) << "文件或文件夹不存在";
    QTest::newRow("held by another program") << qt_error_string(ERROR_SHARING_VIOLATION) << "文件正被其他程序使用";
    QTest::newRow("locked by another program") << qt_error_string(ERROR_LOCK_VIOLATION) << "文件正被其他程序使用";
    // A system reason without a Chinese wording passes through unchanged, as does text that is no
    // system reason at all.
    QTest::newRow("rarer reason, as the system says")
        << qt_error_string(ERROR_NOT_READY) << qt_error_string(ERROR_NOT_READY);
    QTest::newRow("not a system reason") << "Truncated 7-Zip file body"
                                         << "Truncated 7-Zip file body";
}

void TestWinSystem::reasonInChinese()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QCOMPARE(Platform::userReason(reason), shown);
}

// Confined to one processor (a job object, start /affinity), decoding must
// not count the machine's.
void TestWinSystem::coresFollowTheAffinity()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    QVERIFY(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    int all = 0;
    // Each round clears the lowest set bit, so the rounds count the allowed processors: 1011
    // becomes 1010, 1000, then 0, which makes three.
    for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1)
        ++all;
    QCOMPARE(Platform::usableCores(), all);
    // Keeps only the lowest set bit: for 1100 the complement plus one ends in 0100, and the AND
    // leaves 0100. Taking it from the process's own mask picks a processor it is already allowed
    // to use.
    const DWORD_PTR first = process & (~process + 1);
    QVERIFY(SetProcessAffinityMask(GetCurrentProcess(), first));
    // Asked a second time within the same process, so a count remembered from the first call would
    // be wrong here.
    const int pinned = Platform::usableCores();
    // The old mask is restored before the count is compared, so a wrong count does not leave the
    // process pinned.
    QVERIFY(SetProcessAffinityMask(GetCurrentProcess(), process));
    QCOMPARE(pinned, 1);
}

QTEST_GUILESS_MAIN(TestWinSystem)
#include "tst_winsystem.moc"
