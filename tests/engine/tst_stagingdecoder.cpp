/*
 * Packs temporary 7z archives, decodes them with StagingDecoder and compares the files handed back
 * with the MD5 manifest of the fixture. Both tests read the header first, because the decoder is
 * built from its folder starts, entry count and folders, and then call take() once per header
 * entry. The first test bounds the readers and batch directories used; the second decodes through
 * a FailDevice and tells from the results and the CpuTally records which way the folder was
 * decoded.
 */
#include "faildevice.h"
#include "payloadfixture.h"

#include "archive/sevenzipheader.h"
#include "archive/cputally.h"
#include "engine/stagingdecoder.h"

#include "platform/directoryhandle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestStagingDecoder : public QObject
{
    Q_OBJECT

private slots:
    void fewReadersForManyFolders_data();
    void fewReadersForManyFolders();
    void blockedStreamsAreDecodedHere_data();
    void blockedStreamsAreDecodedHere();
};

void TestStagingDecoder::fewReadersForManyFolders_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
}

// A folder a file. Each reader reads the whole header and passes the entries
// ahead of its first folder: a reader a folder costs the square of their count.
void TestStagingDecoder::fewReadersForManyFolders()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    PayloadFixture payload(dir.filePath("payload"));
    constexpr int kFiles = 300;
    // The contents run from "0" to "299", all different, so an entry paired with another file's
    // data fails the MD5 comparison.
    for (int i = 0; i < kFiles; ++i)
        payload.addFile(QString("d/%1.txt").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
    QVERIFY(payload.pack({"-ms=off"}));
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const SevenZipHeader header = SevenZipHeader::read(&archive);
    QVERIFY2(header.status() == SevenZipHeader::Status::Read, qPrintable(header.errorString()));
    // The limit on readers below means something only when each file has a folder of its own.
    QCOMPARE(header.folderStarts().size(), kFiles);
    QVERIFY(QDir().mkpath(dir.filePath("staging")));
    const Platform::DirectoryHandle staging = Platform::DirectoryHandle::open(dir.filePath("staging"));
    QVERIFY(staging.isValid());

    DecodeBudget::Shares shares;
    shares.folderThreads = threads;
    StagingDecoder decoder(payload.archivePath(), header.folderStarts(), header.entryCount(), shares, staging,
                           header.folders());
    for (quint32 index = 0; index < header.entryCount(); ++index) {
        const StagedEntry staged = decoder.take();
        QCOMPARE(staged.readResult, ArchiveReader::NextResult::Entry);
        if (staged.entry.type == ArchiveEntry::Type::File) {
            QVERIFY(staged.decoded.complete);
            // The manifest is keyed with backslashes: d/007.txt is looked up as d\007.txt. A key
            // not found gives an empty string, which no digest equals.
            QCOMPARE(QString::fromLatin1(staged.decoded.hashed.md5Hex),
                     payload.manifest().value(QString(staged.entry.name).replace('/', '\\')).toString());
        }
    }

    // Integer division makes the limit 37 readers, where one per folder would be 300.
    QVERIFY2(decoder.readersOpened() <= kFiles / 8, qPrintable(QString::number(decoder.readersOpened())));
    // Staged in folders of 64 whatever the 7z folders: not a directory made a file.
    const QStringList batches = QDir(dir.filePath("staging")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // 300 / 64 is 4, so the limit is 5 directories with one thread and 6 with two; 300 files in
    // batches of 64 need at least 5.
    QVERIFY2(batches.size() <= kFiles / 64 + threads, qPrintable(batches.join(' ')));
}

void TestStagingDecoder::blockedStreamsAreDecodedHere_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("streamThreads");
    QTest::addColumn<quint64>("streamMemory");
    QTest::addColumn<bool>("decodedHere");

    // 1 MiB blocks, as 7-Zip writes them on two threads.
    const QStringList plain{"-m0=LZMA2:d=1m:c=1m", "-mf=off", "-mmt=2"};
    // The -mb switches bind outputs 0, 1 and 2 of BCJ2 to coders 1, 2 and 3, so only the first
    // output goes through LZMA2 and its 1 MiB blocks.
    const QStringList bcj2{
        "-m0=BCJ2", "-m1=LZMA2:d=1m:c=1m", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3",
        "-mmt=2"};
    // Two threads with a block of 1 MiB, its dictionary and buffers each.
    const quint64 twoBlocks = 6 * 1024 * 1024;
    // This row meets every condition. The two after it take away the thread or half the memory,
    // and the last one the division into blocks; each of these alone must turn decodedHere to
    // false.
    QTest::newRow("LZMA2 in blocks") << plain << 1 << twoBlocks << true;
    QTest::newRow("LZMA2 in blocks, no thread to spare") << plain << 0 << twoBlocks << false;
    QTest::newRow("LZMA2 in blocks, memory for one block") << plain << 1 << twoBlocks / 2 << false;
    QTest::newRow("BCJ2 over LZMA2 in blocks") << bcj2 << 1 << twoBlocks << true;
    QTest::newRow("LZMA2 as one block") << QStringList{"-m0=LZMA2:d=1m", "-mf=off", "-mmt=1"} << 1 << twoBlocks
                                        << false;
}

// A folder decoded here reads the archive file itself: libarchive's reader,
// which cannot read the packed streams here, only lists the entries.
void TestStagingDecoder::blockedStreamsAreDecodedHere()
{
    QFETCH(QStringList, switches);
    QFETCH(int, streamThreads);
    QFETCH(quint64, streamMemory);
    QFETCH(bool, decodedHere);
    QTemporaryDir dir;
    PayloadFixture payload(dir.filePath("payload"));
    // The file has to exist at this path, or the test fails instead of skipping, and to be larger
    // than 1 MiB, or there would be no second block to count.
    QFile library("/usr/lib/x86_64-linux-gnu/libQt5Widgets.so.5");
    QVERIFY(library.open(QIODevice::ReadOnly));
    payload.addFiles({{"lib/libQt5Widgets.so", library.readAll()}, {"readme.txt", "words"}});
    QVERIFY(payload.pack(switches << "-ms=on"));
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const SevenZipHeader header = SevenZipHeader::read(&archive);
    QVERIFY2(header.status() == SevenZipHeader::Status::Read, qPrintable(header.errorString()));
    QCOMPARE(header.folders().size(), 1);
    const SevenZipFolder &folder = header.folders().first();
    // One range spans all packed streams of the folder, which takes the list to be in file order:
    // streams at 32 with 100 bytes and at 132 with 20 bytes give 32 to 152.
    const qint64 packedFrom = qint64(folder.packed.first().offset);
    const qint64 packedTo = qint64(folder.packed.last().offset + folder.packed.last().size);
    // Reading the header moved the file position; bytes must start at offset 0 for packedFrom and
    // packedTo to fit it.
    QVERIFY(archive.seek(0));
    const QByteArray bytes = archive.readAll();
    QVERIFY(QDir().mkpath(dir.filePath("staging")));
    const Platform::DirectoryHandle staging = Platform::DirectoryHandle::open(dir.filePath("staging"));
    QVERIFY(staging.isValid());

    // The result is dropped so that records of earlier rows do not count towards this one.
    CpuTally::take();
    bool allDecoded = true;
    {
        DecodeBudget::Shares shares;
        shares.streams = BlockShare{streamThreads, streamMemory, nullptr};
        StagingDecoder decoder(payload.archivePath(), header.folderStarts(), header.entryCount(), shares, staging,
                               header.folders(),
                               [&] { return std::make_unique<FailDevice>(bytes, packedFrom, packedTo); });
        for (quint32 index = 0; index < header.entryCount(); ++index) {
            const StagedEntry staged = decoder.take();
            // Some rows expect decoding to fail, so an incomplete file only clears allDecoded and
            // the loop goes on to the next entry.
            if (staged.readResult != ArchiveReader::NextResult::Entry || staged.entry.type != ArchiveEntry::Type::File)
                continue;
            allDecoded = allDecoded && staged.decoded.complete;
            if (staged.decoded.complete)
                QCOMPARE(QString::fromLatin1(staged.decoded.hashed.md5Hex),
                         payload.manifest().value(QString(staged.entry.name).replace('/', '\\')).toString());
        }
    }
    QCOMPARE(allDecoded, decodedHere);
    // The log's account of the folder: its blocks, each timed where it was decoded.
    int blocks = 0;
    for (const CpuTally::Record &record : CpuTally::take()) {
        if (record.kind == CpuTally::Kind::Block) {
            QCOMPARE(record.folder, 0);
            ++blocks;
        }
    }
    QCOMPARE(blocks > 1, decodedHere);
}

QTEST_GUILESS_MAIN(TestStagingDecoder)
#include "tst_stagingdecoder.moc"
