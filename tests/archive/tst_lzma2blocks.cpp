#include "payloadfixture.h"

#include "archive/bcj2folder.h"
#include "archive/lzma2folder.h"
#include "archive/sevenzipheader.h"
#include "archive/sevenzipmethod.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Several 1 MiB blocks of real programs: their main stream is the one that matters.
const QString kLibraries = QStringLiteral("/usr/lib/x86_64-linux-gnu/");
// Solid mode puts the files with data into one folder, which onlyFolder() relies on.
const QStringList kBlocked{"-mmt=2", "-ms=on"};
// c=1m closes an LZMA2 block after 1 MiB of input, so a few megabytes of programs already give
// several blocks. Without -mf=off 7-Zip may put a branch filter before executables, and the folder
// would no longer be plain LZMA2.
const QStringList kPlainSwitches = QStringList{"-m0=LZMA2:d=1m:c=1m", "-mf=off"} + kBlocked;
// BCJ2 splits its input into four streams. The main one goes to coder 1, LZMA2 in 1 MiB blocks,
// and two side streams go to the LZMA coders 2 and 3; the fourth is bound to no coder and is
// packed as it stands.
const QStringList kBcj2Switches =
    QStringList{"-m0=BCJ2", "-m1=LZMA2:d=1m:c=1m", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2",
                "-mb0s2:3"}
    + kBlocked;

// A file that cannot be opened gives the same empty array as an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Read from disk anew at each call, once to pack and again to compare. The empty entry has no
// bytes in the folder, so it must not shift the files around it.
Files programs()
{
    return {{"lib/libQt5Widgets.so", contentOf(kLibraries + "libQt5Widgets.so.5")},
            {"lib/libQt5Core.so", contentOf(kLibraries + "libQt5Core.so.5")},
            {"bin/bash", contentOf("/usr/bin/bash")},
            {"bin/empty", QByteArray()}};
}

// Any other count of folders gives a default folder without coders, which a caller can tell by its
// empty coder list.
SevenZipFolder onlyFolder(const QString &archivePath)
{
    QFile file(archivePath);
    file.open(QIODevice::ReadOnly);
    const SevenZipHeader header = SevenZipHeader::read(&file);
    return header.folders().size() == 1 ? header.folders().first() : SevenZipFolder();
}

// Room for a few threads' blocks of a MiB, and far more.
constexpr quint64 kAmpleMemory = 1024 * 1024 * 1024;

// The folder's decoder on the given threads, whichever kind it is; null if none.
std::unique_ptr<FolderSource> decoderOf(const QString &archivePath, const SevenZipFolder &folder, int threads,
                                        int *threadsUsed)
{
    const BlockShare share{threads, kAmpleMemory, nullptr};
    if (Bcj2Folder::supports(folder)) {
        auto bcj2 = std::make_unique<Bcj2Folder>(archivePath, folder, share);
        *threadsUsed = bcj2->mainThreads();
        return bcj2;
    }
    auto lzma2 = Lzma2Folder::open(archivePath, folder, share);
    *threadsUsed = lzma2 ? lzma2->threads() : 0;
    return lzma2;
}

// The folder's files in odd pieces, as one array; failed when a read fails.
QByteArray readAll(FolderSource &source, const SevenZipFolder &folder, bool *failed)
{
    // On failure the bytes read so far are returned too, so callers must look at failed before
    // they trust the length.
    QByteArray bytes;
    *failed = false;
    for (quint64 size : folder.fileSizes) {
        // The source hands out one file at a time: a read gives 0 at that file's end, and
        // startFile() moves on to the next.
        source.startFile(qint64(size));
        // 7919 is prime, so the reads drift across the 1 MiB block borders instead of ending on
        // them.
        char buffer[7919];
        qint64 count = 0;
        while ((count = source.read(buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(count));
        if (count < 0) {
            *failed = true;
            return bytes;
        }
    }
    return bytes;
}

// An LZMA2 stream of stored chunks of data, a block for each of blockSizes
// (which add up to its size), each block's first chunk resetting the dictionary.
QByteArray storedStream(const QByteArray &data, const QVector<int> &blockSizes)
{
    constexpr int kChunk = 64 * 1024;
    QByteArray stream;
    int at = 0;
    for (int blockSize : blockSizes) {
        for (int chunk = at; chunk < at + blockSize; chunk += kChunk) {
            const int size = qMin(kChunk, at + blockSize - chunk);
            const char header[3] = {char(chunk == at ? 0x01 : 0x02), char((size - 1) >> 8), char((size - 1) & 0xFF)};
            stream.append(header, 3);
            stream.append(data.constData() + chunk, size);
        }
        at += blockSize;
    }
    return stream.append('\0');
}

// A folder of one LZMA2 coder (2 MiB dictionary) whose stream fills the file
// and holds one file of size bytes.
SevenZipFolder storedFolder(quint64 packedSize, quint64 size)
{
    SevenZipFolder folder;
    SevenZipFolder::Coder coder;
    coder.method = SevenZipMethod::kLzma2;
    coder.properties = QByteArray(1, char(18));
    folder.coders << coder;
    folder.packed << SevenZipFolder::Packed{0, 0, packedSize};
    folder.unpackSizes << size;
    folder.fileSizes << size;
    return folder;
}

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    return data;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The order has to be the archive's own, since the packer need not keep the order in which the
// files were added.
QByteArray concatenated(const Files &files, const QStringList &order)
{
    QByteArray bytes;
    for (const QString &name : order)
        bytes += files.value(name);
    return bytes;
}

} // namespace

class TestLzma2Blocks : public QObject
{
    Q_OBJECT

private slots:
    void findsBlocksFromChunkHeaders_data();
    void findsBlocksFromChunkHeaders();
    void blocksDecodeAsOneStream_data();
    void blocksDecodeAsOneStream();
    void damagedBlockFailsCleanly_data();
    void damagedBlockFailsCleanly();
    void tinyBlocksDecodeAsOneStream_data();
    void tinyBlocksDecodeAsOneStream();
    void cancellationStopsBlocksInFlight();

private:
    QString pack(const QString &dir, const QStringList &switches, QStringList *order = nullptr);
};

// An empty path means that packing failed. The archive stays in dir after the fixture is gone, so
// the caller's temporary directory must outlive its use.
QString TestLzma2Blocks::pack(const QString &dir, const QStringList &switches, QStringList *order)
{
    PayloadFixture fixture(dir);
    fixture.addFiles(programs());
    if (!fixture.pack(switches))
        return {};
    if (order)
        *order = fixture.entryNames();
    return fixture.archivePath();
}

void TestLzma2Blocks::findsBlocksFromChunkHeaders_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint64>("unpackedSize");
    QTest::addColumn<QVector<quint64>>("blockSizes"); // decoded; empty: not sound

    // An LZMA chunk header: control, unpacked size - 1 (its low 16 bits), packed size - 1.
    const auto lzma = [](uchar control, int packed, bool properties) -> QByteArray {
        // Filled with 0x5d, of which the sixth byte, the properties, is the one that stays; the
        // first five are overwritten below. The size field 0x0009 stands for 10 unpacked bytes.
        QByteArray header(properties ? 6 : 5, '\x5d');
        header[0] = char(control);
        header[1] = '\x00';
        header[2] = '\x09';
        header[3] = '\x00';
        header[4] = char(packed - 1);
        // The body is filler that no decoder would accept, which is enough as long as blocks are
        // found from the headers alone.
        return header + QByteArray(packed, 'x');
    };
    // The explicit length is needed because the literal holds a zero byte, at which QByteArray
    // would otherwise stop. The size field 3 means 4 bytes.
    const QByteArray stored = QByteArray("\x01\x00\x03", 3) + "abcd"; // resets, 4 bytes
    const QByteArray storedOn = QByteArray("\x02\x00\x01", 3) + "ab"; // goes on, 2 bytes
    const QByteArray reset = lzma(0xE0, 5, true);                     // resets, 10 bytes
    const QByteArray goesOn = lzma(0x80, 3, false);                   // 10 bytes
    const QByteArray newState = lzma(0xC0, 3, true);                  // 10 bytes
    const QByteArray end("\x00", 1);

    // 0x80 and 0xC0 keep the dictionary, and new properties alone start no block: 10 + 10 + 10 =
    // 30 bytes in one.
    QTest::newRow("one block") << reset + goesOn + newState + end << quint64(30) << QVector<quint64>{30};
    // A block runs from one dictionary reset to the next: 10 + 2 = 12, then 4 + 10 = 14, then 10,
    // which makes 36.
    QTest::newRow("LZMA and stored resets")
        << reset + storedOn + stored + goesOn + reset + end << quint64(36) << QVector<quint64>{12, 14, 10};
    QTest::newRow("no end marker") << reset + reset << quint64(20) << QVector<quint64>{10, 10};
    QTest::newRow("first chunk keeps the dictionary") << goesOn + reset + end << quint64(20) << QVector<quint64>{};
    QTest::newRow("sizes do not add up") << reset + reset + end << quint64(21) << QVector<quint64>{};
    // A reset chunk is 6 header and 5 packed bytes; with 8 of the 11 left the header is whole but
    // the data is not.
    QTest::newRow("chunk beyond the stream") << reset + reset.left(8) << quint64(20) << QVector<quint64>{};
    // The first chunk alone makes up the 10 bytes, so it is the 3 stray bytes that must refuse the
    // stream.
    QTest::newRow("header cut short") << reset + reset.left(3) << quint64(10) << QVector<quint64>{};
    QTest::newRow("control byte not LZMA2")
        << reset + QByteArray("\x03\x00\x00", 3) << quint64(11) << QVector<quint64>{};
}

void TestLzma2Blocks::findsBlocksFromChunkHeaders()
{
    QFETCH(QByteArray, stream);
    QFETCH(quint64, unpackedSize);
    QFETCH(QVector<quint64>, blockSizes);
    const QVector<Lzma2Block> blocks =
        findLzma2Blocks(reinterpret_cast<const uchar *>(stream.constData()), quint64(stream.size()), unpackedSize);
    QVector<quint64> sizes;
    // Adds up packed sizes, while sizes collects decoded ones; a gap or overlap between blocks
    // shows as a wrong offset.
    quint64 offset = 0;
    for (const Lzma2Block &block : blocks) {
        sizes << block.size;
        // Blocks follow one another.
        QCOMPARE(block.offset, offset);
        offset += block.packedSize;
    }
    QCOMPARE(sizes, blockSizes);
}

void TestLzma2Blocks::blocksDecodeAsOneStream_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("plain LZMA2") << kPlainSwitches;
    QTest::newRow("BCJ2 over LZMA2") << kBcj2Switches;
}

// Decoded a block a thread, the folder's bytes are those of one thread
// decoding the stream whole, and those of the files packed.
void TestLzma2Blocks::blocksDecodeAsOneStream()
{
    QFETCH(QStringList, switches);
    QTemporaryDir dir;
    QStringList order;
    const QString archive = pack(dir.path(), switches, &order);
    QVERIFY(!archive.isEmpty());
    const SevenZipFolder folder = onlyFolder(archive);
    QVERIFY(!folder.coders.isEmpty());

    int threadsUsed = 0;
    std::unique_ptr<FolderSource> blocked = decoderOf(archive, folder, 3, &threadsUsed);
    QVERIFY(blocked);
    QVERIFY2(threadsUsed >= 2, "the stream was not decoded in blocks");
    bool failed = true;
    const QByteArray parallel = readAll(*blocked, folder, &failed);
    QVERIFY2(!failed, qPrintable(blocked->errorString()));

    QByteArray single;
    if (Bcj2Folder::supports(folder)) {
        Bcj2Folder whole(archive, folder);
        QCOMPARE(whole.mainThreads(), 1);
        single = readAll(whole, folder, &failed);
        QVERIFY(!failed);
        QVERIFY(single == parallel);
    }
    QVERIFY(parallel == concatenated(programs(), order));
    // Nothing is served past the folder's end.
    blocked->startFile(1);
    char byte = 0;
    QCOMPARE(blocked->read(&byte, 1), qint64(-1));
    QVERIFY(!blocked->errorString().isEmpty());
}

void TestLzma2Blocks::damagedBlockFailsCleanly_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<double>("where");  // the share of the main stream at which it is damaged
    QTest::addColumn<bool>("cutShort"); // the archive ends there instead

    const QList<QPair<QString, QStringList>> kinds{{"plain", kPlainSwitches}, {"BCJ2", kBcj2Switches}};
    for (const auto &kind : kinds) {
        const QByteArray name = kind.first.toUtf8();
        QTest::newRow(QByteArray(name + ", first block").constData()) << kind.second << 0.05 << false;
        QTest::newRow(QByteArray(name + ", a middle block").constData()) << kind.second << 0.5 << false;
        QTest::newRow(QByteArray(name + ", last block").constData()) << kind.second << 0.97 << false;
        QTest::newRow(QByteArray(name + ", cut short").constData()) << kind.second << 0.6 << true;
    }
}

// Damage in any block either fails the read with a reason or changes the
// bytes, which their digest then refuses; it never crashes or hangs.
void TestLzma2Blocks::damagedBlockFailsCleanly()
{
    QFETCH(QStringList, switches);
    QFETCH(double, where);
    QFETCH(bool, cutShort);
    QTemporaryDir dir;
    QStringList order;
    const QString archive = pack(dir.path(), switches, &order);
    QVERIFY(!archive.isEmpty());
    // Has to come before the damage: a 7z header lies behind the packed data, so cutting the
    // archive short takes it away.
    const SevenZipFolder folder = onlyFolder(archive);
    // The main stream is the largest packed one.
    SevenZipFolder::Packed main;
    for (const SevenZipFolder::Packed &packed : folder.packed) {
        if (packed.size > main.size)
            main = packed;
    }
    // The share is counted from the start of the main stream, not of the archive: 0.5 of a stream
    // of 4,000,000 bytes at offset 32 gives 2,000,032.
    const qint64 at = qint64(main.offset + quint64(double(main.size) * where));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (cutShort) {
        QVERIFY(file.resize(at));
    } else {
        // Overwrites 32 bytes in place, so that sizes and offsets in the folder table still hold.
        QVERIFY(file.seek(at));
        file.write(QByteArray(32, char(0x5A)));
    }
    // Closing writes out what QFile has buffered; the decoder opens the archive by its path and
    // could otherwise read the old bytes.
    file.close();

    int threadsUsed = 0;
    std::unique_ptr<FolderSource> decoder = decoderOf(archive, folder, 3, &threadsUsed);
    // Damage inside a block leaves the headers sound: the blocks are still
    // decoded at once. A plain stream cut short no longer adds up and is
    // left to libarchive.
    if (!cutShort)
        QVERIFY2(threadsUsed >= 2, "the damaged stream was not decoded in blocks");
    // Having no decoder is accepted for a plain folder, but not for one that BCJ2 supports.
    if (!decoder) {
        QVERIFY(!Bcj2Folder::supports(folder));
        return;
    }
    bool failed = false;
    const QByteArray decoded = readAll(*decoder, folder, &failed);
    // LZMA data carries no checksum of its own, so damaged input may decode without an error.
    // Different bytes are then the accepted outcome; the right bytes would mean the damage went
    // unseen.
    QVERIFY(failed || decoded != concatenated(programs(), order));
    if (failed)
        QVERIFY(!decoder->errorString().isEmpty());
}

void TestLzma2Blocks::tinyBlocksDecodeAsOneStream_data()
{
    QTest::addColumn<QVector<int>>("blockSizes");
    QTest::addColumn<bool>("inBlocks");

    constexpr int kMiB = 1024 * 1024;
    const int least = int(Lzma2Blocks::kLeastAverageBlock);
    QTest::newRow("blocks of 1 MiB") << QVector<int>(4, kMiB) << true;
    QTest::newRow("blocks of the least average size") << QVector<int>(16, least) << true;
    QTest::newRow("blocks just below it") << QVector<int>(16, least - 16) + QVector<int>{256} << false;
    QTest::newRow("blocks of 1 KiB") << QVector<int>(2048, 1024) << false;
    QTest::newRow("blocks of one byte") << QVector<int>(2 * kMiB, 1) << false;
    // Large blocks do not pay for many tiny ones beside them.
    QTest::newRow("a few large blocks among tiny ones")
        << QVector<int>(4, kMiB) + QVector<int>(64 * 1024, 1) + QVector<int>{kMiB} << false;
}

// Each block costs a mapping and a decoder restart: a stream of many tiny
// blocks is decoded as one, whatever its chunk headers say.
void TestLzma2Blocks::tinyBlocksDecodeAsOneStream()
{
    QFETCH(QVector<int>, blockSizes);
    QFETCH(bool, inBlocks);
    int size = 0;
    for (int blockSize : blockSizes)
        size += blockSize;
    const QByteArray data = pattern(size);
    const QByteArray stream = storedStream(data, blockSizes);
    QTemporaryDir dir;
    const QString path = dir.filePath("stream");
    QVERIFY(writeFile(path, stream));
    const SevenZipFolder folder = storedFolder(quint64(stream.size()), quint64(size));

    std::unique_ptr<Lzma2Folder> decoder = Lzma2Folder::open(path, folder, BlockShare{4, kAmpleMemory, nullptr});
    QCOMPARE(bool(decoder), inBlocks);
    if (!decoder)
        return;
    QVERIFY(decoder->threads() >= 2);
    bool failed = true;
    QVERIFY(readAll(*decoder, folder, &failed) == data);
    QVERIFY2(!failed, qPrintable(decoder->errorString()));
}

// Cancelled, every decoding thread stops within a step, in the middle of
// its block: blocks of many steps are not decoded to their end.
void TestLzma2Blocks::cancellationStopsBlocksInFlight()
{
    constexpr int kBlock = 8 * int(Lzma2Blocks::kStep);
    constexpr int kThreads = 2;
    const QVector<int> blockSizes(4, kBlock);
    const QByteArray data = pattern(kBlock * blockSizes.size());
    const QByteArray stream = storedStream(data, blockSizes);
    QTemporaryDir dir;
    const QString path = dir.filePath("stream");
    QVERIFY(writeFile(path, stream));
    const SevenZipFolder folder = storedFolder(quint64(stream.size()), quint64(data.size()));
    const QVector<Lzma2Block> blocks = findLzma2Blocks(reinterpret_cast<const uchar *>(stream.constData()),
                                                       quint64(stream.size()), quint64(data.size()));
    QCOMPARE(blocks.size(), blockSizes.size());

    const std::atomic<bool> cancelled{true};
    Lzma2Blocks decoder(path, folder.coders.first(), 0, blocks, kThreads, &cancelled);
    QCOMPARE(decoder.threads(), kThreads);
    QByteArray piece;
    QVERIFY(!decoder.next(&piece));
    QVERIFY(!decoder.error().isEmpty());
    decoder.stop();
    QVERIFY2(decoder.decoded() <= kThreads * Lzma2Blocks::kStep, qPrintable(QString::number(decoder.decoded())));
}

// Runs on QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLzma2Blocks)
#include "tst_lzma2blocks.moc"
