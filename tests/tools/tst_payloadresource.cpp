// The payload library carries the archive and the manifest as resources that
// open in place, byte for byte the files it was built from.
#include "payloadresource.h"

#include <QCryptographicHash>
#include <QFile>
#include <QResource>
#include <QtTest>

class TestPayloadResource : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the tests, so the call is done by the time one of them opens a
    // ":/" path.
    void initTestCase() { initPayloadResource(); }
    void matchesItsFile_data();
    void matchesItsFile();
    void archiveIsStoredUncompressed();
    void archiveSeeksInPlace();
};

namespace {

QByteArray md5Of(QIODevice &device)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads from the current position to the end, so a device has to come here open and not yet
    // read.
    hash.addData(&device);
    return hash.result();
}

} // namespace

void TestPayloadResource::matchesItsFile_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("file");
    QTest::newRow("archive") << QStringLiteral(":/res/resource/tarvik_resource.7z") << QStringLiteral(PAYLOAD_ARCHIVE);
    QTest::newRow("manifest") << QStringLiteral(":/res/json/fileMd5.json") << QStringLiteral(PAYLOAD_MANIFEST);
}

void TestPayloadResource::matchesItsFile()
{
    QFETCH(QString, resource);
    QFETCH(QString, file);
    QFile embedded(resource);
    QFile original(file);
    QVERIFY2(embedded.open(QIODevice::ReadOnly), qPrintable(embedded.errorString()));
    QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(original.errorString()));
    // An empty original would let an empty resource pass both comparisons below.
    QVERIFY(original.size() > 0);
    QCOMPARE(embedded.size(), original.size());
    QCOMPARE(md5Of(embedded), md5Of(original));
}

void TestPayloadResource::archiveIsStoredUncompressed()
{
    const QResource resource(QStringLiteral(":/res/resource/tarvik_resource.7z"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // QResource::size() is the size as stored, so for compressed data it would differ from the
    // file's size on disk.
    QCOMPARE(resource.size(), QFileInfo(QStringLiteral(PAYLOAD_ARCHIVE)).size());
}

// The 7z reader starts at the end header, then jumps back to the packed data.
void TestPayloadResource::archiveSeeksInPlace()
{
    QFile embedded(QStringLiteral(":/res/resource/tarvik_resource.7z"));
    QFile original(QStringLiteral(PAYLOAD_ARCHIVE));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(embedded.read(6), QByteArray("7z\xBC\xAF\x27\x1C", 6));
    // The offsets fall for an archive of more than 64 bytes, so the later seeks go backwards: with
    // 1000 bytes they are 968, 500 and 32. The last one is the first byte after the 32-byte
    // signature header of a 7z file.
    for (const qint64 position : {original.size() - 32, original.size() / 2, qint64(32)}) {
        QVERIFY(embedded.seek(position));
        QVERIFY(original.seek(position));
        QCOMPARE(embedded.read(32), original.read(32));
    }
}

QTEST_GUILESS_MAIN(TestPayloadResource)
#include "tst_payloadresource.moc"
