#include "installationtree.h"

#include "core/channelcode.h"
#include "engine/registration.h"
#include "core/installerinfo.h"
#include "core/log.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "platform/useraccount.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

const QString kDisplayName = QStringLiteral("泽托加速器");
// 314572800 bytes, which is 307200 KiB, the EstimatedSize that verifyInstallation expects.
const quint64 k300MiB = 300ull * 1024 * 1024;

// The installer context as built with the channel buffer patched to code.
std::unique_ptr<InstallerInfo> productWithChannel(const QByteArray &code)
{
    // The buffer is global, so its content is saved and put back. The patched code is in place
    // only while InstallerInfo is constructed and has to be picked up then.
    char saved[kChannelCodeSize];
    std::memcpy(saved, channelCode, kChannelCodeSize);
    // Clears the whole buffer first: "abc" written over "guanwang" would otherwise read
    // "abcnwang".
    std::memset(channelCode, 0, kChannelCodeSize);
    // Copies without a terminator and without a length check, so the code must be shorter than the
    // buffer.
    std::memcpy(channelCode, code.constData(), size_t(code.size()));
    auto product = std::make_unique<InstallerInfo>();
    std::memcpy(channelCode, saved, kChannelCodeSize);
    return product;
}

// The account that ran the installer through sudo: made up, with a home in
// the test's tree, so no account of the machine is touched.
const uint kSudoUserId = 4242;
// Held globally because sudoAccount is given nothing but a name. sudoDesktop has to set it before
// the run.
QString g_sudoHome;

// Stands in for the system's account lookup. Every name but alice is unknown, and the one made-up
// number serves for all the ids.
std::optional<Platform::UserAccount> sudoAccount(const QByteArray &name)
{
    if (name != "alice")
        return std::nullopt;
    return Platform::UserAccount{kSudoUserId, kSudoUserId, {kSudoUserId}, g_sudoHome};
}

// Uses lstat, which describes a link itself and not its target, so a link still in place cannot
// pass for a regular file. If the call fails the fields stay zero, and the checks for type and
// mode fail too.
struct stat linkStatus(const QString &path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

} // namespace

// Outside any namespace: the resource macros declare global functions.
static void registerFontResource(bool present)
{
    // A resource compiled into a program normally registers itself at start, so its absence has to
    // be brought about by unregistering it.
    if (present)
        Q_INIT_RESOURCE(fontfixture);
    else
        Q_CLEANUP_RESOURCE(fontfixture);
}

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uninstallEntryHasEveryValue();
    void estimatedSize_data();
    void estimatedSize();
    void valuesUseCleanInstallPath_data();
    void valuesUseCleanInstallPath();
    void channel_data();
    void channel();
    void oldUninstallKeyRemoved();
    void autoStartOffWritesNothing();
    void autoStart_data();
    void autoStart();
    void shortcuts_data();
    void shortcuts();
    void font_data();
    void font();
    void extraFilesAreExact();
    void logLinesInOrder();
    void secondInstallationRewrites();
    void userDesktopDirectory_data();
    void userDesktopDirectory();
    void userDirsOnlyFromARegularFile_data();
    void userDirsOnlyFromARegularFile();
    void sudoDesktop_data();
    void sudoDesktop();
    void plantedLinks_data();
    void plantedLinks();
    void unwritableRegistryIsLogged();
    void unwritableRegistryFailsTheRun_data();
    void unwritableRegistryFailsTheRun();
    void modesIgnoreTheUmask();

private:
    void run(quint64 bytesWritten = k300MiB, bool autoStart = false);
    void verifyInstallation(const QString &channel, bool autoStart);
    qint64 logSize() const { return QFileInfo(m_logFile).size(); }

    QTemporaryDir m_logTree;
    QString m_logFile;
    std::unique_ptr<InstallationTree> m_tree;
    QString m_root;
    QString m_installDir;
    std::unique_ptr<InstallerInfo> m_product;
};

void TestRegistration::initTestCase()
{
    QVERIFY(m_logTree.isValid());
    // What main does for the installer; the uninstall entry shows it.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.3"));
    // Set before the log is opened, while no installation tree exists yet, so that the real home
    // directory stays out of it.
    InstallationTree::pointEnvironmentAt(m_logTree.path());
    // The installer carries no font resource; rows that need one add it.
    registerFontResource(false);
    const QString previous = QDir::currentPath();
    // The log file is expected in m_logTree, so the working directory is moved there just for the
    // opening and then restored.
    QVERIFY(QDir::setCurrent(m_logTree.path()));
    QVERIFY(Log::process().open());
    QVERIFY(QDir::setCurrent(previous));
    m_logFile = m_logTree.filePath(QStringLiteral("TarvikInstaller.log"));
}

void TestRegistration::init()
{
    // Comes first because constructing the tree redirects the environment, and the paths below are
    // taken from it.
    m_tree = std::make_unique<InstallationTree>();
    QVERIFY(m_tree->isValid());
    m_root = m_tree->root();
    // The space in the name means that even the plain tests depend on correct quoting.
    m_installDir = m_root + QStringLiteral("/Program Files/Zelto");
    QVERIFY(QDir().mkpath(m_installDir));
    m_product = productWithChannel("guanwang");
}

void TestRegistration::cleanup()
{
    // Runs after a failed test too, so a font resource registered by one row cannot reach the
    // next.
    registerFontResource(false);
    m_product.reset();
    m_tree.reset();
}

void TestRegistration::run(quint64 bytesWritten, bool autoStart)
{
    // Built afresh from the current members, so a test may replace m_product or m_installDir up to
    // this call.
    Registration(*m_product, QDir(m_installDir)).run(bytesWritten, autoStart);
}

// Everything one installation into m_installDir leaves behind.
void TestRegistration::verifyInstallation(const QString &channel, bool autoStart)
{
    const RegistryKey entry(kUninstallKey, RegistryView::Bits64);
    // The complete set, as verifyKeyValues also rejects surplus names. The size is fixed at
    // 307200, so callers must have run with k300MiB.
    const QVariantMap expected{
        {QStringLiteral("NoRepair"), quint32(1)},
        {QStringLiteral("NoModify"), quint32(1)},
        {QStringLiteral("DisplayName"), kDisplayName},
        {QStringLiteral("DisplayIcon"), QString(m_installDir + QStringLiteral("/zelto.exe,0"))},
        {QStringLiteral("DisplayVersion"), QStringLiteral("1.0.2.3")},
        {QStringLiteral("InstallLocation"), m_installDir},
        {QStringLiteral("UninstallString"),
         QString(QLatin1Char('"') + m_installDir + QStringLiteral("/Uninstall.exe\""))},
        {QStringLiteral("Publisher"), QStringLiteral("岚谷网络科技有限公司")},
        {QStringLiteral("EstimatedSize"), quint32(307200)},
        {QStringLiteral("HelpLink"), QString::fromUtf8(Settings::publisherHomeUrl)},
    };
    verifyKeyValues(entry, expected);
    // The channel has to be present in both registry views, for 32-bit and 64-bit readers alike.
    for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64})
        QCOMPARE(RegistryKey(kChannelKey, view).value(QStringLiteral("src_channel")), QVariant(channel));
    QVERIFY(RegistryKey(kOldUninstallKey, RegistryView::Bits64).valueNames().isEmpty());
    // Compared byte for byte: CR LF after the section line and no line end after the value.
    QCOMPARE(readAll(m_installDir + QStringLiteral("/user.ini")), "[set]\r\nsrc_channel=" + channel.toUtf8());
    QCOMPARE(readAll(m_installDir + QStringLiteral("/MyAppName.txt")),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    QCOMPARE(desktopFilesIn(m_tree->desktopDir()), QStringList{kDisplayName + QStringLiteral(".desktop")});
    QCOMPARE(desktopFilesIn(m_tree->menuDir()), QStringList{kDisplayName + QStringLiteral(".desktop")});
    // Counts every entry in the folder, so this check suits only tests that put no autostart file
    // of their own there.
    QCOMPARE(desktopFilesIn(m_tree->autoStartDir()).size(), autoStart ? 1 : 0);
    QCOMPARE(desktopEntryValues(m_tree->desktopShortcut()).value(QStringLiteral("Exec")),
             QLatin1Char('"') + m_installDir + QStringLiteral("/zelto.exe\""));
}

void TestRegistration::uninstallEntryHasEveryValue()
{
    run();
    verifyInstallation(QStringLiteral("guanwang"), false);
}

void TestRegistration::estimatedSize_data()
{
    QTest::addColumn<quint64>("bytesWritten");
    QTest::addColumn<QVariant>("estimatedSize");

    QTest::newRow("nothing written") << quint64(0) << QVariant(quint32(0));
    QTest::newRow("under 1 KiB") << quint64(1023) << QVariant(quint32(0));
    QTest::newRow("exactly 1 KiB") << quint64(1024) << QVariant(quint32(1));
    QTest::newRow("300 MiB") << k300MiB << QVariant(quint32(307200));
    QTest::newRow("rounded down") << k300MiB + 1023 << QVariant(quint32(307200));
    // Divided by 1024 the count is 0x1003FFFFF, one bit too wide for the 32-bit value; its low
    // half 0x003FFFFF is what gets stored.
    QTest::newRow("upper word 0x400, low 32 bits of the KiB")
        << quint64(0x400FFFFFFFFull) << QVariant(quint32(0x003FFFFF));
    // An empty variant means that the value must be absent, which differs from the stored zero of
    // the first rows.
    QTest::newRow("upper word 0x401 leaves it out") << quint64(0x40100000000ull) << QVariant();
    QTest::newRow("largest count leaves it out") << ~quint64(0) << QVariant();
}

void TestRegistration::estimatedSize()
{
    QFETCH(quint64, bytesWritten);
    QFETCH(QVariant, estimatedSize);

    run(bytesWritten);

    const QVariant value = RegistryKey(kUninstallKey, RegistryView::Bits64).value(QStringLiteral("EstimatedSize"));
    // The type is compared first, so that a missing value is not taken for a zero.
    QCOMPARE(value.userType(), estimatedSize.userType());
    QCOMPARE(value, estimatedSize);
}

void TestRegistration::valuesUseCleanInstallPath_data()
{
    QTest::addColumn<QString>("given");

    QTest::newRow("trailing separator") << QStringLiteral("/Program Files/Zelto/");
    QTest::newRow("doubled separators") << QStringLiteral("//Program Files//Zelto//");
    // The part old/.. cancels out and the dots vanish, which leaves /Program Files/Zelto.
    QTest::newRow("dot segments") << QStringLiteral("/Program Files/./old/../Zelto/.");
}

void TestRegistration::valuesUseCleanInstallPath()
{
    QFETCH(QString, given);
    // The system resolves old/.. only if old exists, so the row with dot segments needs this
    // folder.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/Program Files/old")));

    // Does not go through run, which would pass m_installDir. That member keeps the clean path and
    // so serves as the expected value.
    Registration(*m_product, QDir(m_root + given)).run(k300MiB, true);

    verifyInstallation(QStringLiteral("guanwang"), true);
    const QMap<QString, QString> menu = desktopEntryValues(m_tree->menuShortcut());
    QCOMPARE(menu.value(QStringLiteral("Path")), m_installDir);
    // The argument stands outside the quotes; inside them it would be part of the program's name.
    QCOMPARE(desktopEntryValues(m_tree->autoStartEntry()).value(QStringLiteral("Exec")),
             QLatin1Char('"') + m_installDir + QStringLiteral("/zelto.exe\" --autoLaunch"));
}

void TestRegistration::channel_data()
{
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("default") << QByteArray("guanwang");
    QTest::newRow("patched") << QByteArray("abc");
    QTest::newRow("longest") << QByteArray("channel-of-23-bytes-max");
}

void TestRegistration::channel()
{
    QFETCH(QByteArray, code);
    // Replaces the product from init; it has to happen before run, which hands *m_product to the
    // registration.
    m_product = productWithChannel(code);

    run();

    verifyInstallation(QString::fromUtf8(code), false);
}

void TestRegistration::oldUninstallKeyRemoved()
{
    RegistryKey old(kOldUninstallKey, RegistryView::Bits64);
    QVERIFY(old.setString(QStringLiteral("DisplayName"), QStringLiteral("old")));
    // A subkey with a value of its own, so removing only the values of the upper key is not
    // enough.
    QVERIFY(
        RegistryKey(kOldUninstallKey + QStringLiteral("\\Sub"), RegistryView::Bits64).setDword(QStringLiteral("x"), 1));

    run();

    QVERIFY(RegistryKey(kOldUninstallKey, RegistryView::Bits64).valueNames().isEmpty());
    QVERIFY(RegistryKey(kOldUninstallKey + QStringLiteral("\\Sub"), RegistryView::Bits64).valueNames().isEmpty());
    // A key that was emptied but kept would also have no value names, so the stored file itself is
    // searched for the id.
    QVERIFY(!readAll(RegistryKey::storageDirectory() + QStringLiteral("/registry64.ini"))
                 .contains("6E90A4D7-21C3-4B5F-8D6A-C0F3B27E1149"));
}

void TestRegistration::autoStartOffWritesNothing()
{
    // Two files exist beforehand. With autostart off the run may neither rewrite nor delete them,
    // not even the one under its own name.
    const QString other = m_tree->autoStartDir() + QStringLiteral("/other.desktop");
    writeFile(other, "[Desktop Entry]\n");
    writeFile(m_tree->autoStartEntry(), "earlier entry");

    run(k300MiB, false);

    QCOMPARE(readAll(m_tree->autoStartEntry()), QByteArray("earlier entry"));
    QCOMPARE(desktopFilesIn(m_tree->autoStartDir()).size(), 2);
}

// Install directories whose names stress the quoting of Exec and the string
// escapes; pathInFile/execInFile are their spelling inside the entry file.
static void addAwkwardDirectoryRows()
{
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QString>("pathInFile");
    QTest::addColumn<QString>("execInFile");

    QTest::newRow("spaces") << QStringLiteral("Program Files") << QStringLiteral("Program Files")
                            << QStringLiteral("Program Files");
    QTest::newRow("Chinese") << QStringLiteral("泽托 加速器") << QStringLiteral("泽托 加速器")
                             << QStringLiteral("泽托 加速器");
    // Exec is escaped twice. Quoting puts one backslash before the dollar sign and the backtick,
    // then the string escape doubles each backslash, so two stand before either character. The
    // path has no backslash and stays as it is.
    QTest::newRow("dollar and backtick") << QStringLiteral("a$b`c") << QStringLiteral("a$b`c")
                                         << QStringLiteral("a\\\\$b\\\\`c");
    // A percent sign starts a field code in Exec and is doubled there; in Path it has no such
    // meaning.
    QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("100%") << QStringLiteral("100%%");
    // In Exec the quote ends up behind two backslashes, and the single backslash grows to two by
    // quoting and to four by the string escape. Path gets only the string escape, so its backslash
    // becomes two and its quote stays bare.
    QTest::newRow("quote and backslash") << QStringLiteral("q\"b\\s") << QStringLiteral("q\"b\\\\s")
                                         << QStringLiteral("q\\\\\"b\\\\\\\\s");
}

void TestRegistration::autoStart_data()
{
    addAwkwardDirectoryRows();
}

void TestRegistration::autoStart()
{
    QFETCH(QString, dirName);
    QFETCH(QString, execInFile);
    m_installDir = m_root + QLatin1Char('/') + dirName;
    QVERIFY(QDir().mkpath(m_installDir));

    run(k300MiB, true);

    QCOMPARE(desktopFilesIn(m_tree->autoStartDir()), QStringList{QStringLiteral("electron.app.lanmo.desktop")});
    const QMap<QString, QString> entry = desktopEntryValues(m_tree->autoStartEntry());
    // m_root goes in unescaped, which relies on the temporary directory's path having no character
    // that needs escaping.
    QCOMPARE(entry.value(QStringLiteral("Exec")),
             QLatin1Char('"') + m_root + QLatin1Char('/') + execInFile + QStringLiteral("/zelto.exe\" --autoLaunch"));
    QCOMPARE(entry.value(QStringLiteral("Name")), kDisplayName);
    verifyValidDesktopEntry(m_tree->autoStartEntry());
}

void TestRegistration::shortcuts_data()
{
    addAwkwardDirectoryRows();
}

void TestRegistration::shortcuts()
{
    QFETCH(QString, dirName);
    QFETCH(QString, pathInFile);
    QFETCH(QString, execInFile);
    m_installDir = m_root + QLatin1Char('/') + dirName;
    QVERIFY(QDir().mkpath(m_installDir));

    run();

    // Both files must carry the same content; only their modes differ, as checked after the loop.
    for (const QString &file : {m_tree->desktopShortcut(), m_tree->menuShortcut()}) {
        const QMap<QString, QString> entry = desktopEntryValues(file);
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")), kDisplayName);
        QCOMPARE(entry.value(QStringLiteral("Exec")),
                 QLatin1Char('"') + m_root + QLatin1Char('/') + execInFile + QStringLiteral("/zelto.exe\""));
        QCOMPARE(entry.value(QStringLiteral("Path")), m_root + QLatin1Char('/') + pathInFile);
        QVERIFY(!entry.value(QStringLiteral("Icon")).isEmpty());
        verifyValidDesktopEntry(file);
    }
    // The desktop file is written with mode 0755 and the menu file with 0644, as
    // modesIgnoreTheUmask spells out.
    QVERIFY(QFileInfo(m_tree->desktopShortcut()).isExecutable());
    QVERIFY(!QFileInfo(m_tree->menuShortcut()).isExecutable());
}

void TestRegistration::font_data()
{
    QTest::addColumn<bool>("resource");
    QTest::addColumn<bool>("shipped");   // the payload brought the font
    QTest::addColumn<QString>("before"); // "", "file" or "directory"
    QTest::addColumn<QStringList>("fontLines");
    QTest::addColumn<QByteArray>("after"); // file bytes afterwards, empty when gone

    const QStringList failed{QStringLiteral("释放字体文件失败")};
    const QByteArray fixture("not a real font, only bytes to copy\n");
    const QStringList kept{QStringLiteral("字体文件随安装包提供，保留")};
    QTest::newRow("no resource, no font") << false << false << QString() << failed << QByteArray();
    // The earlier font is removed before the new one is looked for, so it is gone even though
    // nothing replaces it.
    QTest::newRow("no resource, earlier font deleted")
        << false << false << QStringLiteral("file") << failed << QByteArray();
    // The bytes are left empty because font does not compare them while a directory is in the way.
    QTest::newRow("directory in the way") << false << false << QStringLiteral("directory")
                                          << QStringList{QStringLiteral("删除原本字体文件失败")} << QByteArray();
    QTest::newRow("resource copied") << true << false << QString() << QStringList{QStringLiteral("释放字体文件完成")}
                                     << fixture;
    QTest::newRow("resource replaces earlier font")
        << true << false << QStringLiteral("file") << QStringList{QStringLiteral("释放字体文件完成")} << fixture;
    // A font from the payload wins whether or not there is a resource, and its bytes stay
    // untouched.
    QTest::newRow("no resource, payload's font kept")
        << false << true << QStringLiteral("file") << kept << QByteArray("earlier font");
    QTest::newRow("resource, payload's font kept")
        << true << true << QStringLiteral("file") << kept << QByteArray("earlier font");
}

void TestRegistration::font()
{
    QFETCH(bool, resource);
    QFETCH(bool, shipped);
    QFETCH(QString, before);
    QFETCH(QStringList, fontLines);
    QFETCH(QByteArray, after);
    const QString font = m_installDir + QStringLiteral("/MiSans-Regular.ttf");
    if (before == QLatin1String("file"))
        writeFile(font, "earlier font");
    else if (before == QLatin1String("directory"))
        writeFile(font + QStringLiteral("/inside"), "keeps the directory");
    registerFontResource(resource);
    const qint64 offset = logSize();

    // The second name is the same font file in a subfolder. It must not count as shipped: only the
    // name directly in the install directory does, and that is added for the shipped rows.
    const QStringList payload{QStringLiteral("zelto.exe"), QStringLiteral("locales\\MiSans-Regular.ttf")};
    Registration(*m_product, QDir(m_installDir),
                 shipped ? payload + QStringList{QStringLiteral("MiSans-Regular.ttf")} : payload)
        .run(k300MiB, false);

    const QStringList lines = logMessages(m_logFile, offset);
    const int shortcuts = lines.indexOf(QStringLiteral("快捷方式创建完成"));
    const int extraFiles = lines.indexOf(QStringLiteral("额外文件创建完成"));
    // Both marker lines must be found before their positions are used, as a missing one gives -1.
    QVERIFY(shortcuts >= 0 && extraFiles > shortcuts);
    // Takes just the lines between the two markers: with these at 1 and 3, mid(2, 1) is the single
    // line at 2. Any additional message there fails the row.
    QCOMPARE(lines.mid(shortcuts + 1, extraFiles - shortcuts - 1), fontLines);
    QCOMPARE(QFileInfo(font).isDir(), before == QLatin1String("directory"));
    if (!QFileInfo(font).isDir())
        QCOMPARE(readAll(font), after);
    // A copy out of the resources starts read-only; root would write it anyway.
    if (resource && !shipped)
        QVERIFY(QFile::permissions(font) & QFileDevice::WriteOwner);
    // The extra files must be written even when the font step failed.
    QVERIFY(QFileInfo::exists(m_installDir + QStringLiteral("/user.ini")));
}

void TestRegistration::extraFilesAreExact()
{
    // 200 bytes are longer than the 27 that belong there, so writing without truncating would
    // leave a tail of x.
    writeFile(m_installDir + QStringLiteral("/user.ini"), QByteArray(200, 'x'));
    writeFile(m_installDir + QStringLiteral("/MyAppName.txt"), QByteArray(200, 'x'));

    run();

    QCOMPARE(readAll(m_installDir + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=guanwang"));
    // This is the file name of the running test, so renaming the executable means changing it
    // here.
    QCOMPARE(readAll(m_installDir + QStringLiteral("/MyAppName.txt")), QByteArray("tst_registration"));
}

void TestRegistration::logLinesInOrder()
{
    const qint64 offset = logSize();

    run();

    // No font resource is registered, so a failed font line belongs to the normal sequence. The
    // lists are compared whole, and an extra or repeated message fails as well.
    const QStringList expected{QStringLiteral("注册表设置完成"), QStringLiteral("快捷方式创建完成"),
                               QStringLiteral("释放字体文件失败"), QStringLiteral("额外文件创建完成")};
    QCOMPARE(logMessages(m_logFile, offset), expected);
}

void TestRegistration::secondInstallationRewrites()
{
    run(k300MiB, true);
    RegistryKey entry(kUninstallKey, RegistryView::Bits64);
    // Spoils values of both types and one view of the channel key, so the second run has to
    // overwrite them and not just fill in what is missing.
    QVERIFY(entry.setString(QStringLiteral("DisplayName"), QStringLiteral("changed")));
    QVERIFY(entry.setString(QStringLiteral("HelpLink"), QStringLiteral("changed")));
    QVERIFY(entry.setDword(QStringLiteral("EstimatedSize"), 7));
    QVERIFY(RegistryKey(kChannelKey, RegistryView::Bits32)
                .setString(QStringLiteral("src_channel"), QStringLiteral("changed")));
    // Brings the old key back, so the second run has to remove it again.
    QVERIFY(RegistryKey(kOldUninstallKey, RegistryView::Bits64).setDword(QStringLiteral("NoModify"), 1));
    const QStringList written{m_tree->desktopShortcut(), m_tree->menuShortcut(), m_tree->autoStartEntry(),
                              m_installDir + QStringLiteral("/user.ini"),
                              m_installDir + QStringLiteral("/MyAppName.txt")};
    for (const QString &file : written)
        writeFile(file, QByteArray(300, 'x'));

    run(k300MiB, true);

    verifyInstallation(QStringLiteral("guanwang"), true);
    // verifyInstallation looks into the desktop entry only for Exec and merely counts or lists the
    // others, so the validator shows that no file still holds the filler.
    for (const QString &file : {m_tree->desktopShortcut(), m_tree->menuShortcut(), m_tree->autoStartEntry()})
        verifyValidDesktopEntry(file);
}

void TestRegistration::userDesktopDirectory_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // null: no user-dirs.dirs
    QTest::addColumn<QString>("desktop");     // relative to home unless absolute

    // A null array means that no file is written, which userDesktopDirectory tells apart by
    // isNull.
    QTest::newRow("no user-dirs file") << QByteArray() << QStringLiteral("Desktop");
    // $HOME has to become the home passed to the function, not the one in the environment, which
    // points elsewhere in the tree.
    QTest::newRow("localised name") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/桌面\"\n") << QStringLiteral("桌面");
    // Only the path is worked out, so this folder does not have to exist.
    QTest::newRow("absolute path") << QByteArray("XDG_DESKTOP_DIR=\"/srv/desk\"\n") << QStringLiteral("/srv/desk");
    QTest::newRow("other folders only") << QByteArray("XDG_MUSIC_DIR=\"$HOME/Musik\"\n") << QStringLiteral("Desktop");
    QTest::newRow("commented out") << QByteArray("# XDG_DESKTOP_DIR=\"$HOME/old\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n")
                                   << QStringLiteral("Desktop");
}

void TestRegistration::userDesktopDirectory()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, desktop);
    const QString home = m_root + QStringLiteral("/someone");
    QVERIFY(QDir().mkpath(home));
    if (!userDirs.isNull())
        writeFile(home + QStringLiteral("/.config/user-dirs.dirs"), userDirs);

    const QString expected = QDir::isAbsolutePath(desktop) ? desktop : home + QLatin1Char('/') + desktop;
    QCOMPARE(Platform::userDesktopDirectory(home), expected);
}

void TestRegistration::userDirsOnlyFromARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO, which would block a reader") << "fifo";
    QTest::newRow("link to a file elsewhere") << "link";
}

// Root reads this file for the sudo user; it must not hang or read elsewhere.
void TestRegistration::userDirsOnlyFromARegularFile()
{
    QFETCH(QString, kind);
    const QString home = m_root + QStringLiteral("/someone");
    const QString userDirs = home + QStringLiteral("/.config/user-dirs.dirs");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading waits for a writer, and there is none here: a lookup that
        // simply opened it would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(userDirs).constData(), 0644), 0);
    } else {
        // The content is well formed and names /etc, so following the link would show in the
        // result instead of looking like the default.
        writeFile(m_root + QStringLiteral("/elsewhere"), "XDG_DESKTOP_DIR=\"/etc\"\n");
        QVERIFY(QFile::link(m_root + QStringLiteral("/elsewhere"), userDirs));
    }

    QCOMPARE(Platform::userDesktopDirectory(home), home + QStringLiteral("/Desktop"));
}

void TestRegistration::sudoDesktop_data()
{
    QTest::addColumn<QString>("desktop"); // what is at the sudo user's Desktop
    QTest::addColumn<bool>("created");
    QTest::newRow("own folder") << "own folder" << true;
    QTest::newRow("own folder, link planted at the entry's name") << "planted entry" << true;
    QTest::newRow("root's folder") << "root folder" << false;
    // Alice could write here, but the folder is not hers: the owner decides, not the permission
    // bits.
    QTest::newRow("root's folder that everyone may write") << "open root folder" << false;
    // The target belongs to alice, yet a link in place of the Desktop folder is refused all the
    // same.
    QTest::newRow("link to an own folder") << "link to own" << false;
    QTest::newRow("link to a system folder") << "link to root" << false;
    QTest::newRow("plain file") << "file" << false;
    QTest::newRow("missing") << "missing" << false;
}

// Root writes the desktop entry with alice's rights only: nothing appears
// where she may not write, and nothing is written through her links.
void TestRegistration::sudoDesktop()
{
    QFETCH(QString, desktop);
    QFETCH(bool, created);
    // Changing owners and acting for another user both need root, so the rows are skipped for
    // anyone else.
    if (::geteuid() != 0)
        QSKIP("only root acts for a sudo user");
    // QTemporaryDir lets only its owner in; without this alice could not even reach her home below
    // it.
    QVERIFY(QFile::setPermissions(m_root, QFile::permissions(m_root) | QFile::ExeOther | QFile::ReadOther));
    g_sudoHome = m_root + QStringLiteral("/alice");
    const QString aliceDesktop = g_sudoHome + QStringLiteral("/Desktop");
    const QString own = g_sudoHome + QStringLiteral("/elsewhere");
    const QString system = m_root + QStringLiteral("/system");
    const QString victim = m_root + QStringLiteral("/victim");
    // Folders made by root belong to root, so those meant for alice are handed over explicitly.
    for (const QString &dir : {g_sudoHome, own})
        QVERIFY(QDir().mkpath(dir) && ::chown(QFile::encodeName(dir).constData(), kSudoUserId, kSudoUserId) == 0);
    QVERIFY(QDir().mkpath(system));
    writeFile(victim, "root's own file");
    const QString entry = aliceDesktop + QLatin1Char('/') + kDisplayName + QStringLiteral(".desktop");
    // One branch for each kind of obstacle. The row "missing" matches none of them, so nothing
    // exists at the Desktop path.
    if (desktop == QLatin1String("own folder") || desktop == QLatin1String("planted entry"))
        QVERIFY(QDir().mkpath(aliceDesktop)
                && ::chown(QFile::encodeName(aliceDesktop).constData(), kSudoUserId, kSudoUserId) == 0);
    if (desktop == QLatin1String("planted entry"))
        QVERIFY(QFile::link(victim, entry));
    if (desktop == QLatin1String("root folder"))
        QVERIFY(QDir().mkpath(aliceDesktop));
    if (desktop == QLatin1String("open root folder"))
        QVERIFY(QDir().mkpath(aliceDesktop) && ::chmod(QFile::encodeName(aliceDesktop).constData(), 0777) == 0);
    if (desktop == QLatin1String("link to own"))
        QVERIFY(QFile::link(own, aliceDesktop));
    if (desktop == QLatin1String("link to root"))
        QVERIFY(QFile::link(system, aliceDesktop));
    if (desktop == QLatin1String("file"))
        writeFile(aliceDesktop, "x");
    Platform::setAccountLookup(sudoAccount);
    qputenv("SUDO_USER", "alice");
    const qint64 offset = logSize();

    run();

    // Undone before the first check, because a failing one leaves the function and later tests
    // would still act for alice.
    qunsetenv("SUDO_USER");
    Platform::setAccountLookup(nullptr);
    const QStringList lines = logMessages(m_logFile, offset);
    // The completion line depends on the desktop shortcut too: if that is refused, the line must
    // not appear although the menu entry was made.
    QCOMPARE(lines.contains(QStringLiteral("快捷方式创建完成")), created);
    QCOMPARE(readAll(victim), QByteArray("root's own file"));
    // A refused entry may not turn up anywhere else: not behind either link and not on the desktop
    // of the tree's own home.
    QCOMPARE(desktopFilesIn(system), QStringList());
    QCOMPARE(desktopFilesIn(own), QStringList());
    QCOMPARE(desktopFilesIn(m_tree->desktopDir()), QStringList());
    QVERIFY(QFileInfo::exists(m_tree->menuShortcut()));
    if (!created)
        return;
    const struct stat status = linkStatus(entry);
    // For the planted entry this shows that the link was replaced by a real file and not written
    // through.
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(uint(status.st_uid), kSudoUserId);
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a stray one
    // would show.
    QCOMPARE(uint(status.st_mode & 07777), 0755u);
    verifyValidDesktopEntry(entry);
}

void TestRegistration::plantedLinks_data()
{
    QTest::addColumn<QString>("place"); // where the link is planted
    QTest::newRow("user.ini") << "install:user.ini";
    QTest::newRow("app-name file") << "install:MyAppName.txt";
    QTest::newRow("font") << "install:MiSans-Regular.ttf";
    QTest::newRow("desktop entry") << "desktop";
    QTest::newRow("menu entry") << "menu";
    QTest::newRow("autostart entry") << "autostart";
    QTest::newRow("registry file") << "registry";
}

// A link at a name the installer writes is replaced by a real file; what it
// pointed to stays as it was.
void TestRegistration::plantedLinks()
{
    QFETCH(QString, place);
    const QMap<QString, QString> locations{
        {QStringLiteral("desktop"), m_tree->desktopShortcut()},
        {QStringLiteral("menu"), m_tree->menuShortcut()},
        {QStringLiteral("autostart"), m_tree->autoStartEntry()},
        {QStringLiteral("registry"), RegistryKey::storageDirectory() + QStringLiteral("/registry64.ini")},
    };
    // "install:" has 8 characters, so mid(8) leaves the bare file name, such as user.ini.
    const QString link = place.startsWith(QLatin1String("install:")) ? m_installDir + QLatin1Char('/') + place.mid(8)
                                                                     : locations.value(place);
    const QString victim = m_root + QStringLiteral("/victim");
    writeFile(victim, "someone else's file");
    // The menu, autostart and registry folders may not exist before the first run, and the link
    // needs its folder.
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    // QFile::link does not replace an existing file, so the name is freed first.
    QFile::remove(link);
    QVERIFY(QFile::link(victim, link));
    // Without the resource the run would only delete the font link, and no regular file would be
    // there to find.
    registerFontResource(true);

    run(k300MiB, true);

    QCOMPARE(readAll(victim), QByteArray("someone else's file"));
    QVERIFY(S_ISREG(linkStatus(link).st_mode));
    verifyInstallation(QStringLiteral("guanwang"), true);
}

void TestRegistration::unwritableRegistryIsLogged()
{
    // A path through a plain file fails for root as well, whom permission bits would not stop.
    writeFile(m_root + QStringLiteral("/blocked"), "a file where a folder must be");
    qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(m_root + QStringLiteral("/blocked/registry")));
    const qint64 offset = logSize();

    run();

    const QStringList lines = logMessages(m_logFile, offset);
    QVERIFY2(!lines.contains(QStringLiteral("注册表设置完成")), qPrintable(lines.join('\n')));
    // The reason in brackets is the system's own English text, so this line depends on the
    // language of its messages.
    QVERIFY2(lines.contains(QStringLiteral("注册表设置失败（Not a directory）")), qPrintable(lines.join('\n')));
    // The failed registry step must not keep the later steps from running.
    QVERIFY(lines.contains(QStringLiteral("额外文件创建完成")));
}

void TestRegistration::unwritableRegistryFailsTheRun_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("text");

    QTest::newRow("registry folder below a file") << "file"
                                                  << "注册表写入失败: Not a directory";
    QTest::newRow("writers' lock kept by another")
        << "lock"
        << "注册表写入失败: registry.lock: held by another process for more than 5 s";
}

// The system would not know the installation: no success, but every other step is done.
void TestRegistration::unwritableRegistryFailsTheRun()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, text);
    int held = -1;
    if (obstacle == QLatin1String("file")) {
        writeFile(m_root + QStringLiteral("/blocked"), "a file where a folder must be");
        qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(m_root + QStringLiteral("/blocked/registry")));
    } else {
        QVERIFY(QDir().mkpath(RegistryKey::storageDirectory()));
        const QString lock = RegistryKey::storageDirectory() + QStringLiteral("/registry.lock");
        held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QCOMPARE(::flock(held, LOCK_EX), 0);
    }

    Registration registration(*m_product, QDir(m_installDir));
    const bool registered = registration.run(k300MiB, false);
    if (held >= 0)
        ::close(held);

    QVERIFY(!registered);
    QCOMPARE(registration.errorText(), text);
    QVERIFY(QFileInfo::exists(m_installDir + QStringLiteral("/user.ini")));
    QVERIFY(QFileInfo::exists(m_tree->desktopShortcut()));
}

void TestRegistration::modesIgnoreTheUmask()
{
    // With this mask a file asked for as 0644 is created as 0600 and a folder asked for as 0755 as
    // 0700, so the run has to set the modes itself. The mask applies to the whole process and is
    // restored before any check can leave the function.
    const mode_t previous = ::umask(077);
    run(k300MiB, true);
    ::umask(previous);

    const QMap<QString, uint> modes{
        {m_installDir + QStringLiteral("/user.ini"), 0644},
        {m_installDir + QStringLiteral("/MyAppName.txt"), 0644},
        {m_tree->menuShortcut(), 0644},
        {m_tree->autoStartEntry(), 0644},
        {m_tree->desktopShortcut(), 0755},
        {m_tree->menuDir(), 0755},
        {RegistryKey::storageDirectory() + QStringLiteral("/registry64.ini"), 0644},
    };
    // The path is given as the message, as the modes alone would not tell which file is wrong.
    for (auto it = modes.cbegin(); it != modes.cend(); ++it)
        QVERIFY2(uint(linkStatus(it.key()).st_mode & 07777) == it.value(), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
