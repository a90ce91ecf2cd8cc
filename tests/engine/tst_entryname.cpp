/*
 * Checks which archive entry names isSafeEntryName() accepts and how manifestKey() turns an entry
 * name into the form the manifest uses.
 */
#include "engine/entryname.h"

#include <QtTest>

class TestEntryName : public QObject
{
    Q_OBJECT

private slots:
    void isSafeEntryName_data();
    void isSafeEntryName();
    void manifestKey();
};

void TestEntryName::isSafeEntryName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    QTest::newRow("file") << "zelto.exe" << true;
    QTest::newRow("nested") << "locales/en-US.pak" << true;
    // Only a component that is exactly ".." is refused, not a name that contains dots.
    QTest::newRow("dots in a name") << "a..b/...txt" << true;
    QTest::newRow("leading dots") << "..config" << true;
    QTest::newRow("current directory") << "./a.txt" << true;
    // A colon marks a drive only as the second character after a letter. Here it comes third, in
    // the next row after a digit.
    QTest::newRow("colon later") << "ab:c" << true;
    QTest::newRow("digit and colon") << "1:x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("parent") << "../a.txt" << false;
    QTest::newRow("parent only") << ".." << false;
    // Refused although it would not leave the target folder: the path is not resolved, any ".."
    // component is enough.
    QTest::newRow("parent at the end") << "a/.." << false;
    QTest::newRow("parent in the middle") << "a/../../b" << false;
    // Backslashes separate components too.
    QTest::newRow("backslash parent") << "a\\..\\..\\b" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("absolute backslash") << "\\Windows\\system.ini" << false;
    QTest::newRow("drive relative") << "C:evil.txt" << false;
    QTest::newRow("drive absolute") << "d:/evil.txt" << false;
}

void TestEntryName::isSafeEntryName()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(::isSafeEntryName(name), safe);
}

void TestEntryName::manifestKey()
{
    QCOMPARE(::manifestKey("locales/en-US.pak"), QString("locales\\en-US.pak"));
    QCOMPARE(::manifestKey("Uninstall.exe"), QString("Uninstall.exe"));
}

QTEST_GUILESS_MAIN(TestEntryName)
#include "tst_entryname.moc"
