// Telling a 7z archive that ends before its header: a first volume or a cut-off copy.
#include "archive/archivesignature.h"

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

namespace {

// A start header that puts a header of headerSize bytes at headerOffset
// behind it, followed by body (the CRCs are not looked at).
QByteArray sevenZip(quint64 headerOffset, quint64 headerSize, int body)
{
    QByteArray bytes("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    bytes.append(4, '\0');
    char field[8];
    qToLittleEndian(headerOffset, field);
    bytes.append(field, 8);
    qToLittleEndian(headerSize, field);
    bytes.append(field, 8);
    bytes.append(4, '\0');
    return bytes + QByteArray(body, 'x');
}

} // namespace

class TestArchiveSignature : public QObject
{
    Q_OBJECT
private slots:
    void cutShort_data();
    void cutShort();
};

void TestArchiveSignature::cutShort_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cutShort");

    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("not 7z") << QByteArray(64, 'x') << false;
    QTest::newRow("empty archive") << sevenZip(0, 0, 0) << false;
    QTest::newRow("complete") << sevenZip(100, 20, 120) << false;
    QTest::newRow("with bytes behind") << sevenZip(100, 20, 500) << false;
    QTest::newRow("header cut") << sevenZip(100, 20, 119) << true;
    QTest::newRow("header beyond the end") << sevenZip(4096, 20, 100) << true;
    QTest::newRow("offset overflowing") << sevenZip(~quint64(0) - 10, 20, 100) << true;
    QTest::newRow("size overflowing") << sevenZip(10, ~quint64(0) - 5, 100) << true;
}

void TestArchiveSignature::cutShort()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cutShort);
    QBuffer device(&bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(isCutShortSevenZip(&device), cutShort);
    QCOMPARE(device.pos(), 0);
}

QTEST_APPLESS_MAIN(TestArchiveSignature)
#include "tst_archivesignature.moc"
