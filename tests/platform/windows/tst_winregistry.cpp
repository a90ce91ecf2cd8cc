// The registry as the Win32 API sees it: each view where Windows keeps it.
#include "platform/registry.h"
#include "platform/systemfolders.h"

#include <QCoreApplication>
#include <QTest>

#include <windows.h>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

// Checks RegistryKey against the real registry: values go in through RegistryKey and come back
// through another RegistryKey or through rawString and rawKeyExists, which ask the Win32 API
// directly. The tests share one subkey named after the process id, so two runs at once do not
// collide. QTest calls init before and cleanup after every test and data row, so each starts with
// that subkey gone from both views. Tests name HKEY_LOCAL_MACHINE throughout; in a run without
// elevation the raw reads look under HKEY_CURRENT_USER instead, where RegistryKey is expected to
// have put the data.
const QString kSubKey = QStringLiteral("Software\\TarvikTest%1").arg(QCoreApplication::applicationPid());

// The pointer belongs to text and holds only while that string lives unchanged, so use it within
// the call it is passed to. The cast works because wchar_t is 16 bits on Windows.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Where an elevated run writes HKEY_LOCAL_MACHINE, a user's run HKEY_CURRENT_USER.
HKEY machineRoot()
{
    return Platform::isPrivileged() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// A string value read straight from the given view of the machine root, by
// the key opened in that view (RegGetValueW's view flags are Windows 8's).
QString rawString(const QString &subKey, const QString &name, REGSAM view)
{
    // A key that cannot be opened, a value that is absent, one that is not REG_SZ and one too long
    // for the buffer all come back as "<missing>".
    HKEY key = nullptr;
    if (RegOpenKeyExW(machineRoot(), wide(subKey), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return QStringLiteral("<missing>");
    wchar_t buffer[512] = {};
    // RegGetValueW counts bytes, not characters: 512 wide characters make 1024 here, terminator
    // included.
    DWORD size = sizeof buffer;
    const LSTATUS status = RegGetValueW(key, nullptr, wide(name), RRF_RT_REG_SZ, nullptr, buffer, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? QString::fromWCharArray(buffer) : QStringLiteral("<missing>");
}

bool rawKeyExists(const QString &subKey, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(machineRoot(), wide(subKey), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

class TestWinRegistry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void valuesKeepTheirType_data();
    void valuesKeepTheirType();
    void eachViewLandsWhereWindowsKeepsIt_data();
    void eachViewLandsWhereWindowsKeepsIt();
    void removeTakesSubkeysOfOneViewOnly();
    void missingKeyRemovesAndReadsAsNothing();
    void valueNamesListed();
    void movedRegistryIsPrivate();
};

void TestWinRegistry::init()
{
    // movedRegistryIsPrivate sets this variable, and a check failing there returns before its own
    // reset. Clearing it here keeps the next test on the real registry.
    qunsetenv("TARVIK_REGISTRY_DIR");
}

void TestWinRegistry::cleanup()
{
    // Both views are swept, since a test may have written to either. Where the views share one
    // key, the second pass finds nothing to open.
    for (const REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(machineRoot(), wide(kSubKey), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
            // With a null subkey this empties the key but leaves the key itself, which
            // RegDeleteKeyExW then removes; that call refuses a key that still has subkeys.
            RegDeleteTreeW(key, nullptr);
            RegCloseKey(key);
            RegDeleteKeyExW(machineRoot(), wide(kSubKey), view, 0);
        }
    }
}

void TestWinRegistry::valuesKeepTheirType_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::newRow("string") << QVariant(QStringLiteral("guanwang"));
    QTest::newRow("empty string") << QVariant(QString());
    // Must come back as a string: the type follows what was written, not what the text looks like.
    QTest::newRow("string that looks like a number") << QVariant(QStringLiteral("1"));
    QTest::newRow("chinese with quotes") << QVariant(QStringLiteral("\"C:\\泽托 加速器\\Uninstall.exe\""));
    QTest::newRow("dword") << QVariant(quint32(1));
    QTest::newRow("dword zero") << QVariant(quint32(0));
    // The largest value shows a signed conversion on the way, which would turn it into -1.
    QTest::newRow("dword max") << QVariant(quint32(0xFFFFFFFFu));
}

void TestWinRegistry::valuesKeepTheirType()
{
    QFETCH(QVariant, data);
    const QString path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey;
    {
        // The block ends the writer's life before the value is read, so the result comes from a
        // separately opened key and not from anything the first object holds.
        RegistryKey key(path, RegistryView::Bits64);
        const bool ok = data.userType() == QMetaType::QString ? key.setString(QStringLiteral("v"), data.toString())
                                                              : key.setDword(QStringLiteral("v"), data.toUInt());
        QVERIFY2(ok, qPrintable(key.errorString()));
    }
    const QVariant read = RegistryKey(path, RegistryView::Bits64).value(QStringLiteral("v"));
    // The type is compared on its own, because QVariant may treat a number and a string of the
    // same digits as equal.
    QCOMPARE(read.userType(), data.userType());
    QCOMPARE(read, data);
}

void TestWinRegistry::eachViewLandsWhereWindowsKeepsIt_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read32");
    QTest::addColumn<QString>("read64");
    // The 32-bit view of a 64-bit system keeps HKLM\Software under Wow6432Node;
    // HKCU\Software is shared by both views.
    const bool split = Platform::isPrivileged();
    // Elevated, "a" written to the 32-bit view reads back as "a" there and "<missing>" in the
    // 64-bit view. Without elevation both reads give "a".
    QTest::newRow("32-bit view") << "32"
                                 << "a" << (split ? "<missing>" : "a");
    QTest::newRow("64-bit view") << "64" << (split ? "<missing>" : "b") << "b";
}

void TestWinRegistry::eachViewLandsWhereWindowsKeepsIt()
{
    QFETCH(QString, written);
    QFETCH(QString, read32);
    QFETCH(QString, read64);
    const QString path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey;
    const bool is32 = written == QLatin1String("32");
    RegistryKey key(path, is32 ? RegistryView::Bits32 : RegistryView::Bits64);
    QVERIFY(key.setString(QStringLiteral("src_channel"), QString::fromLatin1(is32 ? "a" : "b")));
    QCOMPARE(rawString(kSubKey, QStringLiteral("src_channel"), KEY_WOW64_32KEY), read32);
    QCOMPARE(rawString(kSubKey, QStringLiteral("src_channel"), KEY_WOW64_64KEY), read64);
}

void TestWinRegistry::removeTakesSubkeysOfOneViewOnly()
{
    if (!Platform::isPrivileged())
        QSKIP("Only HKEY_LOCAL_MACHINE\\Software has two views");
    const QString path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey;
    QVERIFY(RegistryKey(path, RegistryView::Bits64).setString(QStringLiteral("a"), QStringLiteral("1")));
    // Two levels down, so that removing the key has to recurse.
    QVERIFY(RegistryKey(path + QStringLiteral("\\Sub\\Deeper"), RegistryView::Bits64).setDword(QStringLiteral("b"), 2));
    QVERIFY(RegistryKey(path, RegistryView::Bits32).setString(QStringLiteral("c"), QStringLiteral("3")));

    QVERIFY(RegistryKey(path, RegistryView::Bits64).remove());

    QVERIFY(!rawKeyExists(kSubKey, KEY_WOW64_64KEY));
    // The 32-bit key has the same path and differs only by view, so a removal that ignored the
    // view would take it too.
    QVERIFY(rawKeyExists(kSubKey, KEY_WOW64_32KEY));
    QCOMPARE(RegistryKey(path, RegistryView::Bits32).value(QStringLiteral("c")), QVariant(QStringLiteral("3")));
}

void TestWinRegistry::missingKeyRemovesAndReadsAsNothing()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey + QStringLiteral("\\Nothing"),
                    RegistryView::Bits64);
    QVERIFY(!key.value(QStringLiteral("x")).isValid());
    QVERIFY(key.valueNames().isEmpty());
    QVERIFY2(key.remove(), qPrintable(key.errorString()));
    // Neither reading nor removing a missing key may create its parent on the way.
    QVERIFY(!rawKeyExists(kSubKey, KEY_WOW64_64KEY));
}

void TestWinRegistry::valueNamesListed()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey, RegistryView::Bits32);
    QVERIFY(
        key.setValues({{QStringLiteral("NoRepair"), quint32(1)}, {QStringLiteral("显示名称"), QStringLiteral("x")}}));
    // The registry promises no order of names, so they are sorted; "N" comes before the Chinese
    // name by code unit.
    QStringList names = key.valueNames();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("NoRepair"), QStringLiteral("显示名称")}));
}

void TestWinRegistry::movedRegistryIsPrivate()
{
    const QString path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSubKey;
    // The variable is changed between RegistryKey objects, so each new one has to follow its
    // current value. What is stored under "first" must be hidden from the other view and from
    // "second".
    qputenv("TARVIK_REGISTRY_DIR", "C:/tarvik-test/first");
    QVERIFY(RegistryKey(path, RegistryView::Bits32).setString(QStringLiteral("src_channel"), QStringLiteral("a")));
    QVERIFY(RegistryKey(path, RegistryView::Bits32).contains(QStringLiteral("src_channel")));
    QVERIFY(!RegistryKey(path, RegistryView::Bits64).contains(QStringLiteral("src_channel")));
    qputenv("TARVIK_REGISTRY_DIR", "C:/tarvik-test/second");
    QVERIFY(!RegistryKey(path, RegistryView::Bits32).contains(QStringLiteral("src_channel")));
    qputenv("TARVIK_REGISTRY_DIR", "C:/tarvik-test/first");
    QVERIFY(RegistryKey(path, RegistryView::Bits32).remove());
    qunsetenv("TARVIK_REGISTRY_DIR");
    // With the variable cleared, Windows itself is asked whether anything leaked into the real
    // registry.
    QVERIFY(!rawKeyExists(kSubKey, KEY_WOW64_32KEY));
    QVERIFY(!rawKeyExists(kSubKey, KEY_WOW64_64KEY));
}

QTEST_GUILESS_MAIN(TestWinRegistry)
#include "tst_winregistry.moc"
