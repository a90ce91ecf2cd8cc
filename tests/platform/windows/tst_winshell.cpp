// Shortcuts and the start with Windows, read back the way the shell reads them.
#include "platform/autostart.h"
#include "platform/shortcuts.h"
#include "platform/systemfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

using Platform::ShortcutPlace;

// Creates shortcuts and start-up entries in the real desktop, menu and Run key, then reads them
// back through the shell's COM objects and the registry. initTestCase sets up COM for the thread,
// which loadLink depends on, and cleanupTestCase deletes the links before ending COM. An elevated
// run works in the all-users folders and HKEY_LOCAL_MACHINE, any other in the user's own, and
// placeFolder and runRoot make that choice for the checks. The targets are empty files in a
// temporary folder, since nothing here starts them.
Q_DECLARE_METATYPE(Platform::ShortcutPlace)

namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Gives the path with forward slashes, or an empty string when Windows cannot supply the folder.
QString knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // Freed on failure too, as SHGetKnownFolderPath asks; a null pointer is fine here.
    CoTaskMemFree(path);
    return folder;
}

QString placeFolder(ShortcutPlace place)
{
    const bool machine = Platform::isPrivileged();
    if (place == ShortcutPlace::Desktop)
        return knownFolder(machine ? FOLDERID_PublicDesktop : FOLDERID_Desktop);
    return knownFolder(machine ? FOLDERID_CommonPrograms : FOLDERID_Programs);
}

struct LinkContents
{
    QString target;
    QString workingDirectory;
};

// The shortcut as the shell loads it.
LinkContents loadLink(const QString &path)
{
    LinkContents contents;
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return contents;
    IPersistFile *file = nullptr;
    wchar_t buffer[MAX_PATH * 2] = {};
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))
        && SUCCEEDED(file->Load(wide(QDir::toNativeSeparators(path)), STGM_READ))) {
        // Through the item list, as Explorer resolves it.
        PIDLIST_ABSOLUTE item = nullptr;
        // GetIDList succeeds with S_FALSE and no list when the link has none, hence the separate
        // test of item.
        if (SUCCEEDED(link->GetIDList(&item)) && item && SHGetPathFromIDListW(item, buffer))
            contents.target = QString::fromWCharArray(buffer);
        CoTaskMemFree(item);
        // Reuses the buffer, which is possible because the target has already been copied into a
        // QString.
        if (SUCCEEDED(link->GetWorkingDirectory(buffer, int(std::size(buffer)))))
            contents.workingDirectory = QString::fromWCharArray(buffer);
    }
    // The two interfaces hold separate references to one object, and each needs its own Release.
    if (file)
        file->Release();
    link->Release();
    return contents;
}

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

HKEY runRoot()
{
    return Platform::isPrivileged() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Opens the same root and 32-bit view as runValue, so it removes the very entry that one reads. A
// missing key or value is passed over.
void removeRunValue(const QString &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(runRoot(), kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, wide(name));
        RegCloseKey(key);
    }
}

// The value in the view the 32-bit program reads, by the key opened in that
// view (RegGetValueW's view flags are Windows 8's).
QString runValue(const QString &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(runRoot(), kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return QStringLiteral("<missing>");
    wchar_t buffer[1024] = {};
    // In bytes, as RegGetValueW expects: 2048 for 1024 wide characters. A longer command would
    // read as "<missing>".
    DWORD size = sizeof buffer;
    const LSTATUS status = RegGetValueW(key, nullptr, wide(name), RRF_RT_REG_SZ, nullptr, buffer, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? QString::fromWCharArray(buffer) : QStringLiteral("<missing>");
}

} // namespace

class TestWinShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void shortcutStartsTargetInItsFolder_data();
    void shortcutStartsTargetInItsFolder();
    void shortcutReplacesEarlierOne();
    void missingDesktopSaysWhy();
    void autoStartQuotesProgram_data();
    void autoStartQuotesProgram();

private:
    QTemporaryDir m_dir;
    // The process id keeps the links apart from a real shortcut and from another run. All shortcut
    // tests use this one name, which is how cleanupTestCase can find what they left.
    QString m_name = QStringLiteral("泽托加速器测试%1").arg(QCoreApplication::applicationPid());
};

void TestWinShell::initTestCase()
{
    // The test functions run on this same thread, so one initialisation serves them all.
    QVERIFY(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    QVERIFY(m_dir.isValid());
}

void TestWinShell::cleanupTestCase()
{
    // The links lie outside m_dir, which removes only its own contents when it is destroyed.
    for (const ShortcutPlace place : {ShortcutPlace::Desktop, ShortcutPlace::ApplicationsMenu})
        QFile::remove(placeFolder(place) + QLatin1Char('/') + m_name + QStringLiteral(".lnk"));
    CoUninitialize();
}

void TestWinShell::shortcutStartsTargetInItsFolder_data()
{
    QTest::addColumn<ShortcutPlace>("place");
    QTest::addColumn<QString>("folder");
    // A space and Chinese characters in the folder show that the path survives both the saving and
    // the loading of the link.
    QTest::newRow("desktop") << ShortcutPlace::Desktop << "泽托 加速器";
    QTest::newRow("start menu") << ShortcutPlace::ApplicationsMenu << "Zelto";
}

void TestWinShell::shortcutStartsTargetInItsFolder()
{
    QFETCH(ShortcutPlace, place);
    QFETCH(QString, folder);
    QVERIFY(QDir(m_dir.path()).mkpath(folder));
    // Made after extraction, so the program is there.
    const QString target = m_dir.filePath(folder + QStringLiteral("/zelto.exe"));
    QFile program(target);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    QString error;
    QVERIFY2(Platform::createShortcut(place, m_name, target, &error), qPrintable(error));

    const QString link = placeFolder(place) + QLatin1Char('/') + m_name + QStringLiteral(".lnk");
    // The file itself: Qt's QFile::exists() would follow the shortcut.
    QVERIFY(GetFileAttributesW(wide(QDir::toNativeSeparators(link))) != INVALID_FILE_ATTRIBUTES);
    // No file with this temporary suffix may remain beside the finished shortcut.
    QVERIFY(!QFile::exists(link + QStringLiteral(".tarvik-new")));
    const LinkContents contents = loadLink(link);
    // The shell reports backslashes while Qt builds paths with forward slashes, so the expected
    // side is converted.
    QCOMPARE(contents.target, QDir::toNativeSeparators(target));
    QCOMPARE(contents.workingDirectory, QDir::toNativeSeparators(m_dir.filePath(folder)));
}

void TestWinShell::shortcutReplacesEarlierOne()
{
    const QString first = m_dir.filePath(QStringLiteral("first/zelto.exe"));
    const QString second = m_dir.filePath(QStringLiteral("second/zelto.exe"));
    for (const QString &program : {first, second}) {
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(Platform::createShortcut(ShortcutPlace::ApplicationsMenu, m_name, first));
    // Same place and name as the call before, with another target: the link must then lead to the
    // second program.
    QVERIFY(Platform::createShortcut(ShortcutPlace::ApplicationsMenu, m_name, second));
    const QString link =
        placeFolder(ShortcutPlace::ApplicationsMenu) + QLatin1Char('/') + m_name + QStringLiteral(".lnk");
    QCOMPARE(loadLink(link).target, QDir::toNativeSeparators(second));
}

void TestWinShell::missingDesktopSaysWhy()
{
    const QString desktop = placeFolder(ShortcutPlace::Desktop);
    const QString moved = desktop + QStringLiteral(".away");
    QVERIFY(QDir().rename(desktop, moved));
    QString error;
    const bool created =
        Platform::createShortcut(ShortcutPlace::Desktop, m_name, m_dir.filePath(QStringLiteral("a.exe")), &error);
    // The desktop is moved back before anything is checked, because a failing QVERIFY returns at
    // once and would leave it under the other name.
    QVERIFY(QDir().rename(moved, desktop));
    QVERIFY(!created);
    QVERIFY(!error.isEmpty());
}

void TestWinShell::autoStartQuotesProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    // The program is quoted and gets backslashes; an argument without spaces or quotes stays bare.
    QTest::newRow("path with spaces") << "C:/Program Files (x86)/Zelto/zelto.exe" << QStringList{"--autoLaunch"}
                                      << "\"C:\\Program Files (x86)\\Zelto\\zelto.exe\" --autoLaunch";
    QTest::newRow("chinese path") << "D:/泽托/zelto.exe" << QStringList{"--autoLaunch"}
                                  << "\"D:\\泽托\\zelto.exe\" --autoLaunch";
    // A quote inside an argument becomes \", and an empty argument is written as "" because it
    // would otherwise vanish from the command line.
    QTest::newRow("argument with space and quote") << "C:/Z/zelto.exe" << QStringList{"a b", "say \"hi\"", ""}
                                                   << "\"C:\\Z\\zelto.exe\" \"a b\" \"say \\\"hi\\\"\" \"\"";
    QTest::newRow("trailing backslash inside quotes")
        << "C:/Z/zelto.exe" << QStringList{"C:\\a b\\"} << "\"C:\\Z\\zelto.exe\" \"C:\\a b\\\\\"";
}

void TestWinShell::autoStartQuotesProgram()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    const QString id = QStringLiteral("tarvik.test.%1").arg(QCoreApplication::applicationPid());
    QString error;
    QVERIFY2(Platform::enableAutoStart(id, m_name, program, arguments, &error), qPrintable(error));
    const QString written = runValue(id);
    // Removed before the comparison, so a mismatch does not leave a start-up entry behind.
    removeRunValue(id);
    QCOMPARE(written, command);
}

QTEST_GUILESS_MAIN(TestWinShell)
#include "tst_winshell.moc"
