#include "payloadfixture.h"

#include "engine/sevenzipheader.h"
#include "engine/stagingdecoder.h"

#include "platform/directoryhandle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestStagingDecoder : public QObject
{
    Q_OBJECT

private slots:
    void walksTheArchiveOnceAThread_data();
    void walksTheArchiveOnceAThread();
};

void TestStagingDecoder::walksTheArchiveOnceAThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
}

// A folder a file: a reader a folder that skips to it from the start walks
// the entries ahead of every folder, the square of their count.
void TestStagingDecoder::walksTheArchiveOnceAThread()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    PayloadFixture payload(dir.filePath("payload"));
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        payload.addFile(QString("d/%1.txt").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
    QVERIFY(payload.pack({"-ms=off"}));
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const SevenZipHeader header = SevenZipHeader::read(&archive);
    QVERIFY2(header.status() == SevenZipHeader::Status::Read, qPrintable(header.reason()));
    QCOMPARE(header.folderStarts().size(), kFiles);
    QVERIFY(QDir().mkpath(dir.filePath("staging")));
    const Platform::DirectoryHandle staging = Platform::DirectoryHandle::open(dir.filePath("staging"));
    QVERIFY(staging.isValid());

    StagingDecoder decoder(payload.archivePath(), header.folderStarts(), header.entryCount(), threads, staging,
                           header.folders());
    for (quint32 index = 0; index < header.entryCount(); ++index) {
        const StagedEntry staged = decoder.take();
        QCOMPARE(staged.header, ArchiveReader::NextResult::Entry);
        if (staged.entry.type == ArchiveEntry::Type::File) {
            QVERIFY(staged.decoded.readable);
            QCOMPARE(QString::fromLatin1(staged.decoded.hashed.md5Hex),
                     payload.manifest().value(QString(staged.entry.name).replace('/', '\\')).toString());
        }
    }

    QVERIFY2(decoder.entriesWalked() <= quint64(threads) * header.entryCount(),
             qPrintable(QString::number(decoder.entriesWalked())));
}

QTEST_GUILESS_MAIN(TestStagingDecoder)
#include "tst_stagingdecoder.moc"
