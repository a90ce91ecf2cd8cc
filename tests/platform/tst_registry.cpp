#include "platform/registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

const QString kKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Zelto");

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void valuesKeepTheirType_data();
    void valuesKeepTheirType();
    void removeTakesSubkeysAndKeepsSiblings();
    void viewsAreSeparate();
    void storageFollowsEnvironment();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(m_dir->path()));
}

void TestRegistry::valuesKeepTheirType_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::newRow("string") << QVariant(QStringLiteral("guanwang"));
    QTest::newRow("empty string") << QVariant(QString());
    QTest::newRow("string that looks like a number") << QVariant(QStringLiteral("1"));
    QTest::newRow("string that looks like a tag") << QVariant(QStringLiteral("dword:00000001"));
    QTest::newRow("chinese with quotes") << QVariant(QStringLiteral("\"/opt/泽托 加速器/Uninstall.exe\""));
    QTest::newRow("dword") << QVariant(quint32(1));
    QTest::newRow("dword zero") << QVariant(quint32(0));
    QTest::newRow("dword max") << QVariant(quint32(0xFFFFFFFFu));
}

void TestRegistry::valuesKeepTheirType()
{
    QFETCH(QVariant, data);
    {
        RegistryKey key(kKey, RegistryView::Bits64);
        const bool ok = data.userType() == QMetaType::QString ? key.setString(QStringLiteral("v"), data.toString())
                                                               : key.setDword(QStringLiteral("v"), data.toUInt());
        QVERIFY(ok);
    }
    const QVariant read = RegistryKey(kKey, RegistryView::Bits64).value(QStringLiteral("v"));
    QCOMPARE(read.userType(), data.userType());
    QCOMPARE(read, data);
}

void TestRegistry::removeTakesSubkeysAndKeepsSiblings()
{
    RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("a"), QStringLiteral("1"));
    RegistryKey(kKey + QStringLiteral("\\Sub\\Deeper"), RegistryView::Bits64).setDword(QStringLiteral("b"), 2);
    RegistryKey(kKey + QStringLiteral("Plus"), RegistryView::Bits64).setString(QStringLiteral("c"), QStringLiteral("3"));

    QVERIFY(RegistryKey(kKey, RegistryView::Bits64).remove());

    QVERIFY(!RegistryKey(kKey, RegistryView::Bits64).contains(QStringLiteral("a")));
    QVERIFY(!RegistryKey(kKey + QStringLiteral("\\Sub\\Deeper"), RegistryView::Bits64).contains(QStringLiteral("b")));
    QVERIFY(RegistryKey(kKey + QStringLiteral("Plus"), RegistryView::Bits64).contains(QStringLiteral("c")));
}

void TestRegistry::viewsAreSeparate()
{
    RegistryKey(kKey, RegistryView::Bits32).setString(QStringLiteral("src_channel"), QStringLiteral("a"));
    QVERIFY(!RegistryKey(kKey, RegistryView::Bits64).contains(QStringLiteral("src_channel")));
}

void TestRegistry::storageFollowsEnvironment()
{
    QCOMPARE(RegistryKey::storageDirectory(), m_dir->path());
    RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("x"), QStringLiteral("y"));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("registry64.ini"))));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
