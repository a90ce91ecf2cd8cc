#include "faildevice.h"
#include "payloadfixture.h"

#include "engine/payloadextractor.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

class TestPayloadExtractor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsDeviceFailure_data();
    void reportsDeviceFailure();

private:
    QTemporaryDir m_dir;
    QByteArray m_archive;
    QJsonObject m_manifest;
};

void TestPayloadExtractor::initTestCase()
{
    PayloadFixture payload(m_dir.path() + "/payload");
    payload.addFiles({{"a.txt", QByteArray("words to pack ").repeated(20000)}});
    QVERIFY(payload.pack());
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    m_archive = archive.readAll();
    m_manifest = payload.manifest();
}

void TestPayloadExtractor::reportsDeviceFailure_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<qint64>("badFrom");
    QTest::addColumn<qint64>("badTo");
    QTest::addColumn<QString>("openText");
    QTest::addColumn<QString>("extractText");

    const qint64 size = m_archive.size();
    QTest::newRow("does not open") << false << size << size << "资源文件无法打开" << "";
    QTest::newRow("signature unreadable") << true << qint64(0) << qint64(32) << "文件档案库无法打开" << "";
    QTest::newRow("header unreadable") << true << size - 30 << size << "文件档案库无法打开" << "";
    QTest::newRow("packed data unreadable") << true << qint64(40) << qint64(60) << ""
                                            << "资源文件(a.txt)释放失败";
    QTest::newRow("readable") << true << size << size << "" << "";
}

void TestPayloadExtractor::reportsDeviceFailure()
{
    QFETCH(bool, opens);
    QFETCH(qint64, badFrom);
    QFETCH(qint64, badTo);
    QFETCH(QString, openText);
    QFETCH(QString, extractText);
    QTemporaryDir target;
    FailDevice device(m_archive, badFrom, badTo, opens);
    PayloadExtractor extractor(QDir(target.path()), m_manifest);
    quint64 written = 0;

    QCOMPARE(extractor.open(&device), openText.isEmpty());
    if (!openText.isEmpty()) {
        QCOMPARE(extractor.errorText(), openText);
        return;
    }
    QCOMPARE(extractor.entryCount(), 1u);
    QCOMPARE(extractor.unpackedSize(), quint64(20000 * 14));
    QCOMPARE(extractor.extractNext(&written), extractText.isEmpty());
    QCOMPARE(extractor.errorText(), extractText);
    QCOMPARE(written, extractText.isEmpty() ? quint64(20000 * 14) : 0u);
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             extractText.isEmpty() ? QStringList{"a.txt"} : QStringList());
}

QTEST_GUILESS_MAIN(TestPayloadExtractor)
#include "tst_payloadextractor.moc"
