/*
 * Checks where the installer decides to install, which channel it reports and when it calls a disk
 * almost full. The location tests write values to an isolated registry first and then create an
 * InstallerInfo, since what it answers depends on what the registry holds by then. The channel and
 * disk tests feed boundary values to free functions and afterwards check the built-in buffer and
 * real folders. A new environment for each test row keeps registry values of one row out of the
 * next.
 */
#include "core/channelcode.h"
#include "core/installerinfo.h"
#include "platform/diskspace.h"
#include "platform/registry.h"
#include "platform/systemfolders.h"
#include "testenvironment.h"

#include <QDir>
#include <QTest>

#include <limits>
#include <memory>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

// Fills the text with zeros up to the buffer's 24 bytes: "渠道" is 6 bytes and gets 18 zeros. The
// text must not be longer than 24 bytes.
QByteArray padded(const QByteArray &text)
{
    return text + QByteArray(24 - text.size(), '\0');
}

} // namespace

class TestInstallerInfo : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void fixedNames();
    void previousLocationKeptVerbatim_data();
    void previousLocationKeptVerbatim();
    void keyWithoutLocationIsRemoved();
    void noKeyGivesDefaultFolder();
    void only64BitViewIsConsulted();
    void setInstallPath();
    void channelFromBuffer_data();
    void channelFromBuffer();
    void builtInChannel();
    void almostFull_data();
    void almostFull();
    void diskQueryOnMissingPathIsNotFull();
    void failedDiskQueryIsNotFull();

private:
    // The key the tests write to is spelled out here, not taken from InstallerInfo, so
    // fixedNames() can detect a change of the path.
    static QString uninstallKey()
    {
        return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              "3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392_is1");
    }

    std::unique_ptr<IsolatedEnvironment> m_env;
    QDir m_registry; // the registry folder the environment names
};

void TestInstallerInfo::init()
{
    // noKeyGivesDefaultFolder() relies on this, as it expects no uninstall key from the tests
    // before it.
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_registry.setPath(m_env->path(QStringLiteral("registry")));
}

void TestInstallerInfo::fixedNames()
{
    const InstallerInfo info;
    QCOMPARE(info.productGuid(), QStringLiteral("3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392"));
    QCOMPARE(info.shortName(), QStringLiteral("Zelto"));
    QCOMPARE(info.displayName(), QStringLiteral("泽托加速器"));
    QCOMPARE(info.exeName(), QStringLiteral("zelto.exe"));
    QCOMPARE(info.sdkExeName(), QStringLiteral("zeltoSdk.exe"));
    QCOMPARE(info.launchExeName(), QStringLiteral("zelto.exe"));
    QCOMPARE(info.uninstallKeyPath(), uninstallKey());
}

// Separators, a trailing slash and non-ASCII names must come back unchanged. Cleaning the path
// would alter the rows with a trailing separator.
void TestInstallerInfo::previousLocationKeptVerbatim_data()
{
    QTest::addColumn<QString>("location");
    QTest::newRow("plain") << "/srv/apps/Zelto";
    QTest::newRow("trailing separator") << "/srv/apps/Zelto/";
    QTest::newRow("windows form") << "D:\\Apps\\Zelto\\";
    QTest::newRow("chinese") << "/srv/应用/泽托";
}

void TestInstallerInfo::previousLocationKeptVerbatim()
{
    QFETCH(QString, location);
    RegistryKey(uninstallKey(), RegistryView::Bits64).setString(QStringLiteral("InstallLocation"), location);

    QCOMPARE(InstallerInfo().installPath(), location);
    // Asking for the path must not rewrite or remove the stored value either.
    QCOMPARE(RegistryKey(uninstallKey(), RegistryView::Bits64).value(QStringLiteral("InstallLocation")).toString(),
             location);
}

// An uninstall key that lacks InstallLocation is of no use, so asking for the path gives the
// default folder and clears the key. The subkey shows that this goes deep, the unrelated key that
// it goes no further.
void TestInstallerInfo::keyWithoutLocationIsRemoved()
{
    const QString key = uninstallKey();
    RegistryKey(key, RegistryView::Bits64).setString(QStringLiteral("DisplayName"), QStringLiteral("old"));
    RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::Bits64).setDword(QStringLiteral("X"), 1);
    RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"), RegistryView::Bits64)
        .setString(QStringLiteral("Keep"), QStringLiteral("me"));

    // This call triggers the removal, so it has to come before the checks below.
    QCOMPARE(InstallerInfo().installPath(), Platform::defaultProgramFolder() + QStringLiteral("/Zelto"));
    QVERIFY(RegistryKey(key, RegistryView::Bits64).valueNames().isEmpty());
    QVERIFY(!RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::Bits64).contains(QStringLiteral("X")));
    QCOMPARE(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"), RegistryView::Bits64)
                 .value(QStringLiteral("Keep"))
                 .toString(),
             QStringLiteral("me"));
}

void TestInstallerInfo::noKeyGivesDefaultFolder()
{
    // Which folder that is, each system's platform tests say.
    QCOMPARE(InstallerInfo().installPath(), Platform::defaultProgramFolder() + QStringLiteral("/Zelto"));
}

void TestInstallerInfo::only64BitViewIsConsulted()
{
    // The same key and value that previousLocationKeptVerbatim() finds in the 64-bit view. In the
    // 32-bit view they must have no effect.
    RegistryKey(uninstallKey(), RegistryView::Bits32)
        .setString(QStringLiteral("InstallLocation"), QStringLiteral("/x"));
    QCOMPARE(InstallerInfo().installPath(), Platform::defaultProgramFolder() + QStringLiteral("/Zelto"));
}

void TestInstallerInfo::setInstallPath()
{
    InstallerInfo info;
    info.setInstallPath(QStringLiteral("/tmp/elsewhere"));
    QCOMPARE(info.installPath(), QStringLiteral("/tmp/elsewhere"));
    // An empty path is kept as given and does not bring back the default folder.
    info.setInstallPath(QString());
    QCOMPARE(info.installPath(), QString());
}

void TestInstallerInfo::channelFromBuffer_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << padded("guanwang") << "guanwang";
    // A shorter code may leave old letters behind its zero byte. Reading stops at the first zero,
    // so "wang" is ignored. The length of 8 keeps the literal from ending at that zero.
    QTest::newRow("patched over a longer code") << padded(QByteArray("abc\0wang", 8)) << "abc";
    QTest::newRow("23 bytes") << padded("abcdefghijklmnopqrstuvw") << "abcdefghijklmnopqrstuvw";
    // The length is the only limit here, as no zero byte ends the text.
    QTest::newRow("no zero byte: all 24") << QByteArray("abcdefghijklmnopqrstuvwx") << "abcdefghijklmnopqrstuvwx";
    QTest::newRow("utf-8") << padded("渠道") << "渠道";
    QTest::newRow("empty") << padded("") << "";
}

void TestInstallerInfo::channelFromBuffer()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, expected);
    // The copy below reads 24 bytes, so a row of another size has to fail before it.
    QCOMPARE(buffer.size(), 24);
    // A copy without anything behind it, so a read past 24 bytes would be caught by ASan.
    const std::unique_ptr<char[]> exact(new char[24]);
    memcpy(exact.get(), buffer.constData(), 24);
    // The leading colons reach the free function. Without them the name would mean this test slot.
    QCOMPARE(::channelFromBuffer(exact.get(), 24), expected);
}

void TestInstallerInfo::builtInChannel()
{
    QCOMPARE(InstallerInfo().channel(), QStringLiteral("guanwang"));
    // Compares all 24 bytes, so the zeros behind the code are checked as well, which channel()
    // alone would not show.
    QCOMPARE(QByteArray(channelCode, 24), padded("guanwang"));
}

void TestInstallerInfo::almostFull_data()
{
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<bool>("expected");
    QTest::newRow("nothing free") << quint64(0) << true;
    // The limit is 10 * 1024 * 1024 = 10485760 bytes. One byte less counts as almost full, the
    // exact value does not.
    QTest::newRow("10 MiB - 1") << quint64(10485759) << true;
    QTest::newRow("10 MiB") << quint64(10485760) << false;
    // The largest value stands for a query that failed. It must read as plenty of space, so that
    // an unknown amount does not count as a full disk.
    QTest::newRow("failed query") << std::numeric_limits<quint64>::max() << false;
}

void TestInstallerInfo::almostFull()
{
    QFETCH(quint64, freeBytes);
    QFETCH(bool, expected);
    QCOMPARE(isAlmostFull(freeBytes), expected);
}

void TestInstallerInfo::diskQueryOnMissingPathIsNotFull()
{
    // The nearest existing ancestor answers for a folder not created yet.
    const QString missing = m_registry.filePath(QStringLiteral("not/yet/there"));
    QVERIFY(Platform::freeBytes(missing).has_value());
    // Compares with the answer for the existing folder instead of a fixed false, so the test also
    // holds on a machine whose disk really is almost full.
    QCOMPARE(isDiskAlmostFull(missing.toStdWString()), isDiskAlmostFull(m_registry.path().toStdWString()));
}

void TestInstallerInfo::failedDiskQueryIsNotFull()
{
    // An empty path has no ancestor to ask, so the query gives no value, and the check below must
    // turn that into "not full".
    QVERIFY(!Platform::freeBytes(QString()).has_value());
    QVERIFY(!isDiskAlmostFull(std::wstring()));
}

QTEST_GUILESS_MAIN(TestInstallerInfo)
#include "tst_installerinfo.moc"
