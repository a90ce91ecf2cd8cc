/*
 * Checks what SevenZipHeader::read makes of 7z headers, both packed and built by hand. packed()
 * has the fixture pack fixed pseudo-random files. The hand-built headers are hex text joined by
 * plainHeader() and wrapped by sevenZip(), whose right CRCs let a bad value reach the parser
 * instead of stopping at a checksum. Archives are read through a QBuffer, and the status, reason
 * and folder table are compared with the expected ones. The last test lowers the process's
 * address-space limit around one read and has to restore it before it checks anything.
 */
#include "payloadfixture.h"

#include "archive/sevenzipheader.h"
#include "archive/sevenzipmethod.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <lzma.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The CRC-32 that 7z uses for its start header and next header; of no bytes it is 0, which the
// archive without entries relies on.
quint32 crc32(const QByteArray &data)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), 0);
}

// Puts the low byte first: 5 in 4 bytes gives 05 00 00 00. A size above 8 would shift a 64-bit
// value by its full width, which C++ leaves undefined.
QByteArray littleEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// A 7z archive of the given packed data and next header, both CRCs right.
QByteArray sevenZip(const QByteArray &packed, const QByteArray &header)
{
    // The 20 bytes the first CRC covers: the next header's offset, counted from byte 32, its size
    // and its CRC. Since the header directly follows the packed data, its offset is the packed
    // size.
    const QByteArray tail = littleEndian(quint64(packed.size()), 8) + littleEndian(quint64(header.size()), 8)
                            + littleEndian(crc32(header), 4);
    // The length 8 is given because the signature and version contain a zero byte, at which a
    // plain C string would end. 8 + 4 + 20 bytes make the 32-byte start header.
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + littleEndian(crc32(tail), 4) + tail + packed + header;
}

// A start header that puts a header of headerSize bytes at headerOffset
// behind it, followed by body bytes: what a split archive's first volume or
// a cut-off copy starts with.
QByteArray startOnly(quint64 headerOffset, quint64 headerSize, int body)
{
    // The header's own CRC is given as 0, so a reader that finds enough bytes still refuses them;
    // a reader that finds too few never gets to compare it.
    const QByteArray tail = littleEndian(headerOffset, 8) + littleEndian(headerSize, 8) + littleEndian(0, 4);
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + littleEndian(crc32(tail), 4) + tail
           + QByteArray(body, 'x');
}

// fromHex skips characters that are no hex digits, so the spaces in the strings are just grouping.
// A %1 left in would lose its percent sign and add the digit 1, so it must be replaced first.
QByteArray hex(const QByteArray &text)
{
    return QByteArray::fromHex(text);
}

// One file "a" of "hello", stored: the pack info, the folders, the files.
const char kPackInfo[] = "06 00 01 09 05 00";
// One folder with one coder: 01 is a one-byte id without properties, 00 the id of Copy, and 0C 05
// the unpacked size of 5.
const char kCopyFolder[] = "07 0B 01 00 01 01 00 0C 05 00";
// One entry; its name property (11) is 5 bytes long: a zero byte saying the names follow here,
// then "a" and its terminator in UTF-16.
const char kOneFile[] = "05 01 11 05 00 6100 0000 00";

// The parts go in the order the format demands: pack info, folders, sub-streams if there are any,
// the end of the streams, then the files. "more" fills the sub-stream place and, left empty, gives
// each folder one sub-stream.
QByteArray plainHeader(const QByteArray &packInfo, const QByteArray &folders, const QByteArray &files,
                       const QByteArray &more = QByteArray())
{
    return hex("01 04") + hex(packInfo) + hex(folders) + hex(more) + hex("00") + hex(files) + hex("00");
}

// The packed data is the 5 bytes of "hello", so a header given here is sound only if its stream
// sizes agree with 5. The header itself starts at byte 37.
QByteArray storedHello(const QByteArray &header)
{
    return sevenZip("hello", header);
}

// The packed data holds the header itself, behind the given coder.
QByteArray encodedHeader(const char *coder)
{
    // 30 bytes long. It has to stay below 0x80, as its size is written as a single byte, which is
    // a whole 7z number only up to 0x7F.
    const QByteArray header = plainHeader(kPackInfo, kCopyFolder, kOneFile);
    const QByteArray size = QByteArray(1, char(header.size()));
    // Pack position 5 steps over "hello" to the inner header. The coder text starts with its flag
    // byte, then the id and any properties. Packed and unpacked size are the same, as nothing is
    // really encoded.
    const QByteArray encoded =
        hex("17 06 05 01 09") + size + hex("00 07 0B 01 00 01") + hex(coder) + hex("0C") + size + hex("00 00");
    return sevenZip("hello" + header, encoded);
}

// A 7z number below 2^21.
QByteArray number(quint32 value)
{
    // The leading one bits of the first byte tell how many bytes follow, its other bits are the
    // highest of the value, and the following bytes come low first. 80000 is 0x13880 and becomes
    // C1 80 38.
    if (value < 0x80)
        return QByteArray(1, char(value));
    if (value < 0x4000)
        return QByteArray(1, char(0x80 | (value >> 8))) + char(value & 0xFF);
    // From 2^21 on, the high bits would run into the length bits and announce another byte.
    return QByteArray(1, char(0xC0 | (value >> 16))) + char(value & 0xFF) + char((value >> 8) & 0xFF);
}

// A plain header of count stored folders, each with an empty packed stream and an empty file "a".
QByteArray storedFolders(quint32 count)
{
    // Each folder is the two bytes 01 00: one coder whose id has no bytes and so counts as 0,
    // Copy. With its pack size, unpacked size and name an entry costs 8 bytes. The name property's
    // size, 1 + 4 * count, must stay below 2^21 too, which limits count to 524287.
    const QByteArray header = hex("01 04 06 00") + number(count) + hex("09") + QByteArray(int(count), '\0') + hex("00")
                              + hex("07 0B") + number(count) + hex("00") + hex("01 00").repeated(int(count)) + hex("0C")
                              + QByteArray(int(count), '\0') + hex("00 00") + hex("05") + number(count) + hex("11")
                              + number(1 + 4 * count) + hex("00") + hex("6100 0000").repeated(int(count))
                              + hex("00 00");
    return sevenZip(QByteArray(), header);
}

// What the process's address space takes now, in bytes.
quint64 addressSpace()
{
    // The first field of statm is the total program size in pages, hence the factor of the page
    // size. 0 means it could not be read.
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').first().toULongLong() * quint64(::sysconf(_SC_PAGESIZE));
}

// Works on its own copy. XOR with a value other than 0 changes the byte whatever it was, so the
// damage cannot go unnoticed by chance.
QByteArray flipped(QByteArray archive, int at)
{
    archive[at] = char(archive.at(at) ^ 0x55);
    return archive;
}

} // namespace

// Lets the status travel through a test data column, which stores its values in QVariant; it must
// come before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(SevenZipHeader::Status)

class TestSevenZipHeader : public QObject
{
    Q_OBJECT

private slots:
    void readsFolderTable_data();
    void readsFolderTable();
    void refusesBadHeaders_data();
    void refusesBadHeaders();
    // Changes a limit of the whole process, so it must leave it as it was for whatever runs after.
    void allocationFailureRefuses();

private:
    QByteArray packed(const QStringList &switches);

    // Shared by the calls of packed(), each of which works in a subdirectory of its own, and
    // removed with the test object.
    QTemporaryDir m_dir;
    // Counts the calls of packed() and names their subdirectories: 1, 2 and so on.
    int m_packed = 0;
};

// Packs the directory d with five files of 70000 bytes and an empty one, seven entries in all, and
// returns the archive's bytes. Empty when packing or reading back fails, which the caller has to
// check.
QByteArray TestSevenZipHeader::packed(const QStringList &switches)
{
    PayloadFixture payload(m_dir.filePath(QString::number(++m_packed)));
    // Incompressible, so that the folders lie apart in the archive.
    quint32 salt = 0;
    for (const char *name : {"a", "b", "c", "e", "f"}) {
        QByteArray data(70000, Qt::Uninitialized);
        // Seeds 1 to 5 give each file other content, but the same in each run. The size is a
        // multiple of 4, so 17500 words fill the array with nothing left uninitialized.
        QRandomGenerator(++salt).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        payload.addFile(QString("d/%1.txt").arg(name), data);
    }
    payload.addFile("d/d-empty.txt", QByteArray());
    if (!payload.pack(switches))
        return QByteArray();
    QFile archive(payload.archivePath());
    return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
}

void TestSevenZipHeader::readsFolderTable_data()
{
    QTest::addColumn<QStringList>("switches");
    // The first folder starts at entry 0, not 2: the entries without data ahead of it are counted
    // to it. Two files a folder thus split entries 2 to 6 into 2-3, 4-5 and 6, which gives 0, 4,
    // 6.
    QTest::addColumn<QVector<quint32>>("starts");
    QTest::addColumn<QVector<quint64>>("methods"); // of the first folder
    QTest::addColumn<quint64>("memory");           // the first folder's working memory

    // Entries: the directory, the empty file, then the five with data.
    using Starts = QVector<quint32>;
    using Methods = QVector<quint64>;
    using namespace SevenZipMethod;
    // A dictionary counts as far as the folder's output fills it.
    QTest::newRow("one folder") << QStringList{"-m0=LZMA2:d=64k"} << Starts{0} << Methods{kLzma2} << quint64(65536);
    // Each folder unpacks to 70000 bytes, just more than the 65536 of the dictionary, so the
    // dictionary counts in full.
    QTest::newRow("folder per file") << QStringList{"-ms=1f", "-m0=LZMA:d=64k"} << Starts{0, 3, 4, 5, 6}
                                     << Methods{kLzma} << quint64(65536);
    QTest::newRow("two files a folder") << QStringList{"-ms=2f", "-m0=LZMA2:d=64k"} << Starts{0, 4, 6}
                                        << Methods{kLzma2} << quint64(65536);
    // Asks for two files a folder like the row before, yet expects a folder for each file.
    QTest::newRow("stored, never solid") << QStringList{"-ms=2f", "-m0=Copy"} << Starts{0, 3, 4, 5, 6} << Methods{kCopy}
                                         << quint64(0);
    // A PPMd model counts whole, 8 MiB at 7zz's default level.
    QTest::newRow("plain header") << QStringList{"-ms=3f", "-mhc=off", "-m0=PPMd"} << Starts{0, 5} << Methods{kPpmd}
                                  << (quint64(8) << 20);
    // 7zz gives the side streams a dictionary of their own (384 KiB), which
    // the 350,000 bytes of output fill only so far; random data makes no
    // calls or jumps, so their streams add nothing.
    QTest::newRow("BCJ2") << QStringList{"-mf=BCJ2", "-m0=LZMA:d=64k"} << Starts{0}
                          << Methods{kLzma, kLzma, kLzma, kBcj2} << quint64(65536 + 2 * 350000);
}

void TestSevenZipHeader::readsFolderTable()
{
    QFETCH(QStringList, switches);
    QFETCH(QVector<quint32>, starts);
    QFETCH(QVector<quint64>, methods);
    QFETCH(quint64, memory);
    QByteArray archive = packed(switches);
    QVERIFY(!archive.isEmpty());
    // The buffer refers to the array instead of copying it, so the array must outlive it and
    // cannot be const.
    QBuffer device(&archive);
    QVERIFY(device.open(QIODevice::ReadOnly));

    const SevenZipHeader header = SevenZipHeader::read(&device);

    QVERIFY2(header.status() == SevenZipHeader::Status::Read, qPrintable(header.errorString()));
    QCOMPARE(header.entryCount(), 7u);
    // The directory and the empty file hold no data.
    QCOMPARE(header.folders().first().firstEntry, 2u);
    QCOMPARE(header.folderStarts(), starts);
    QCOMPARE(header.folders().size(), starts.size());
    const SevenZipFolder &first = header.folders().first();
    QVector<quint64> firstMethods;
    for (const SevenZipFolder::Coder &coder : first.coders)
        firstMethods << coder.method;
    QCOMPARE(firstMethods, methods);
    QCOMPARE(first.workingMemory(), memory);
    quint64 decoded = 0;
    int files = 0;
    // Offsets count from the archive's start, so the first packed stream begins right behind the
    // 32-byte start header, and each later one where the one before it ends, across folders too.
    quint64 packedEnd = 32;
    for (const SevenZipFolder &folder : header.folders()) {
        for (const SevenZipFolder::Packed &packed : folder.packed) {
            QCOMPARE(packed.offset, packedEnd);
            packedEnd += packed.size;
        }
        decoded += folder.decodedSize();
        files += folder.fileSizes.size();
    }
    QCOMPARE(decoded, quint64(5 * 70000));
    // Only files with data have a size in a folder; the empty file and the directory are in none.
    QCOMPARE(files, 5);
    // Not equal, since the header is stored behind the packed streams.
    QVERIFY(packedEnd <= quint64(archive.size()));
    // The read hands the device back at its start, although it had to seek to the header near the
    // end.
    QCOMPARE(device.pos(), 0);
}

// Sound headers stand among the bad ones, often differing by a single value, so a reader that
// refuses too much fails as well.
void TestSevenZipHeader::refusesBadHeaders_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<SevenZipHeader::Status>("status");
    QTest::addColumn<QString>("reason"); // why it is refused, for diagnostics

    const auto read = SevenZipHeader::Status::Read;
    const auto unreadable = SevenZipHeader::Status::Unreadable;
    // Without times the encoded header, and so the damage, is the same each run.
    const QByteArray made = packed({"-m0=LZMA2", "-mtm=off"});
    // Bytes 12 to 19 hold the next header's offset from byte 32. The packed header lies just
    // before that point, so a byte 60 before it is compressed data, while the next header that
    // describes it stays intact.
    const quint64 headerAt = 32 + qFromLittleEndian<quint64>(made.constData() + 12);

    QTest::newRow("stored") << storedHello(plainHeader(kPackInfo, kCopyFolder, kOneFile)) << read << QString();
    // An archive without entries is the start header alone: offset, size and CRC are 0.
    QTest::newRow("no entries") << sevenZip(QByteArray(), QByteArray()) << read << QString();
    // No streams section at all. C0 has the top two bits set, one for each entry from the highest
    // down, and marks both as having no data.
    QTest::newRow("entries without data")
        << sevenZip(QByteArray(), hex("01 05 02 0E 01 C0 11 09 00 6100 0000 6200 0000 00 00")) << read << QString();
    QTest::newRow("not 7z") << QByteArray("{\"a.txt\": \"0cc175b9c0f1b6a831c399e269772661\"}") << unreadable
                            << QString("not a 7z archive");
    // Byte 9 lies in the stored CRC of the start header, bytes 8 to 11.
    QTest::newRow("start header CRC") << flipped(storedHello(plainHeader(kPackInfo, kCopyFolder, kOneFile)), 9)
                                      << unreadable << QString("start header CRC mismatch");
    // Byte 40 is the fourth byte of the next header, which starts at 37.
    QTest::newRow("next header CRC") << flipped(storedHello(plainHeader(kPackInfo, kCopyFolder, kOneFile)), 40)
                                     << unreadable << QString("header CRC mismatch");
    QTest::newRow("encoded header damaged")
        << flipped(made, int(headerAt) - 60) << unreadable << QString("encoded header does not decode");
    // E0 announces three more bytes, low first: 00 E1 F5 is 0xF5E100, or 16,113,920 entries in a
    // header of some thirty bytes.
    QTest::newRow("entries beyond the header's bytes")
        << storedHello(plainHeader(kPackInfo, kCopyFolder, "05 E0 00 E1 F5 11 05 00 6100 0000 00")) << unreadable
        << QString("more entries than the header holds");
    QTest::newRow("folders beyond the header's bytes")
        << storedHello(plainHeader(kPackInfo, "07 0B C0 FF FF 00 01 01 00 0C 05 00", kOneFile)) << unreadable
        << QString("more folders than the header holds");
    QTest::newRow("pack streams beyond the header's bytes")
        << storedHello(plainHeader("06 00 E0 FF FF FF 09 05 00", kCopyFolder, kOneFile)) << unreadable
        << QString("more packed streams than the header holds");
    // Claims 6 bytes where 5 are packed. The file does go on, but with the header, so a stream has
    // to end before the header and not merely before the end of the file.
    QTest::newRow("pack stream beyond the data") << storedHello(plainHeader("06 00 01 09 06 00", kCopyFolder, kOneFile))
                                                 << unreadable << QString("packed stream beyond the end");
    // FF announces eight more bytes, so the position is 2^64 - 1. Adding the 32 bytes of the start
    // header first would wrap it round to 31, which looks valid.
    QTest::newRow("pack position overflowing")
        << storedHello(plainHeader("06 FF FF FF FF FF FF FF FF FF 01 09 05 00", kCopyFolder, kOneFile)) << unreadable
        << QString("packed streams beyond the end");
    // Of two sub-streams only the first size is written; the second is what remains of the folder.
    // 6 of 5 leaves less than nothing, while 2 in the next row leaves 3.
    QTest::newRow("sub-streams larger than the folder")
        << storedHello(
               plainHeader(kPackInfo, kCopyFolder, "05 02 11 09 00 6100 0000 6200 0000 00", "08 0D 02 09 06 00"))
        << unreadable << QString("sub-streams larger than their folder");
    QTest::newRow("sub-streams adding up") << storedHello(
        plainHeader(kPackInfo, kCopyFolder, "05 02 11 09 00 6100 0000 6200 0000 00", "08 0D 02 09 02 00"))
                                           << read << QString();
    QTest::newRow("sub-streams beyond the header's bytes")
        << storedHello(plainHeader(kPackInfo, kCopyFolder, kOneFile, "08 0D E0 00 E1 F5 09 02 00")) << unreadable
        << QString("more sub-streams than the header holds");
    QTest::newRow("more files with data than sub-streams")
        << storedHello(plainHeader(kPackInfo, kCopyFolder, "05 02 11 09 00 6100 0000 6200 0000 00")) << unreadable
        << QString("entries with data do not match the sub-streams");
    // 40 marks the second entry as having no data, so the one with data matches the one sub-stream
    // and just the missing second name is wrong.
    QTest::newRow("fewer names than entries")
        << storedHello(plainHeader(kPackInfo, kCopyFolder, "05 02 0E 01 40 11 05 00 6100 0000 00")) << unreadable
        << QString("names do not match the entries");
    QTest::newRow("unknown file property")
        << storedHello(plainHeader(kPackInfo, kCopyFolder, "05 01 11 05 00 6100 0000 30 00 00")) << unreadable
        << QString("unknown file property 0x30");
    QTest::newRow("unknown streams property") << storedHello(plainHeader(kPackInfo, kCopyFolder, kOneFile, "42"))
                                              << unreadable << QString("unknown property 0x42 in streams");
    // The last property byte sets the dictionary: 0x28 is LZMA2's highest value, 4 GiB less a
    // byte. The sound row below has 0x18, or 24, which gives 2 << 23, 16 MiB.
    QTest::newRow("LZMA2 dictionary beyond 7-Zip's")
        << storedHello(plainHeader(kPackInfo, "07 0B 01 00 01 21 21 01 28 0C 05 00", kOneFile)) << unreadable
        << QString("dictionary larger than 7-Zip writes");
    // After 5D the four bytes 00 00 00 F1 are the dictionary size, low byte first: 0xF1000000, or
    // 3856 MiB.
    QTest::newRow("LZMA dictionary beyond 7-Zip's")
        << storedHello(plainHeader(kPackInfo, "07 0B 01 00 01 23 03 01 01 05 5D 00 00 00 F1 0C 05 00", kOneFile))
        << unreadable << QString("dictionary larger than 7-Zip writes");
    QTest::newRow("LZMA2 dictionary") << storedHello(
        plainHeader(kPackInfo, "07 0B 01 00 01 21 21 01 18 0C 05 00", kOneFile))
                                      << read << QString();
    // BCJ2 with its three side streams stored, the first declared 0 or 1 GiB long.
    const char bcj2Pack[] = "06 00 04 09 05 00 00 00 00";
    // The first coder is BCJ2 with four inputs, the other three are Copy. The pairs 01 01, 02 02,
    // 03 03 feed its inputs 1 to 3 from their outputs; input 0 and the Copy inputs 4 to 6 read the
    // packed streams. %1 is the unpacked size of the first Copy coder.
    const char bcj2Folder[] = "07 0B 01 00 04 14 03 03 01 1B 04 01 01 00 01 00 01 00"
                              " 01 01 02 02 03 03 00 04 05 06 0C 05 %1 00 00 00";
    QTest::newRow("BCJ2") << storedHello(plainHeader(bcj2Pack, QByteArray(bcj2Folder).replace("%1", "00"), kOneFile))
                          << read << QString();
    QTest::newRow("BCJ2 side stream larger than the output")
        << storedHello(plainHeader(bcj2Pack, QByteArray(bcj2Folder).replace("%1", "E0 00 00 00 40"), kOneFile))
        << unreadable << QString("BCJ2 stream larger than its output");
    QTest::newRow("header behind a copy coder")
        << encodedHeader("01 00") << unreadable << QString("header coder not LZMA");
    // Encryption has a status of its own, so a caller can tell it from damage.
    QTest::newRow("header behind AES") << encodedHeader("24 06 F1 07 01 02 00 00") << SevenZipHeader::Status::Encrypted
                                       << QString("encrypted");
    const auto cutShort = SevenZipHeader::Status::CutShort;
    QTest::newRow("cut short") << made.left(made.size() - 10) << cutShort << QString("header beyond the end");
    // The header needs 100 + 20 = 120 bytes behind the start header and 119 are there.
    QTest::newRow("header cut by a byte") << startOnly(100, 20, 119) << cutShort << QString("header beyond the end");
    QTest::newRow("header beyond the end") << startOnly(4096, 20, 100) << cutShort
                                           << QString("header beyond the end");
    // The offset is 2^64 - 11; adding the size of 20 wraps round to 9, which would seem to lie
    // within the 100 bytes.
    QTest::newRow("header offset overflowing")
        << startOnly(~quint64(0) - 10, 20, 100) << cutShort << QString("header beyond the end");
    // The same by the size: 10 + (2^64 - 6) wraps round to 4.
    QTest::newRow("header size overflowing")
        << startOnly(10, ~quint64(0) - 5, 100) << cutShort << QString("header beyond the end");
    // Here the 20 bytes are within the file, so it counts as unreadable and not as cut short.
    QTest::newRow("bytes behind the header")
        << startOnly(100, 20, 500) << unreadable << QString("header CRC mismatch");
    // 1 KB whose LZMA-encoded header declares a million stored folders of
    // 2 bytes, each with an empty packed stream and an empty file.
    QFile millionFolders(QStringLiteral(FUZZED_DIR "/million-folders.7z"));
    QVERIFY(millionFolders.open(QIODevice::ReadOnly));
    QTest::newRow("a million folders") << millionFolders.readAll() << unreadable
                                       << QString("header needs more than 256 MiB in memory");
}

void TestSevenZipHeader::refusesBadHeaders()
{
    QFETCH(QByteArray, archive);
    QFETCH(SevenZipHeader::Status, status);
    QFETCH(QString, reason);
    QBuffer device(&archive);
    QVERIFY(device.open(QIODevice::ReadOnly));

    const SevenZipHeader header = SevenZipHeader::read(&device);

    QVERIFY2(header.status() == status, qPrintable(header.errorString()));
    QCOMPARE(header.errorString(), reason);
    // A refused header gives no part of its table, even when the fault comes after folders that
    // were read.
    if (status != SevenZipHeader::Status::Read) {
        QCOMPARE(header.entryCount(), 0u);
        QVERIFY(header.folders().isEmpty());
    }
}

// Within the budget, but beyond what the process may have: refused, not aborted.
void TestSevenZipHeader::allocationFailureRefuses()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps its own memory, which a lowered address-space limit breaks");
#endif
    // Built before the limit is lowered, so that its own memory is already part of what the
    // process takes.
    QByteArray archive = storedFolders(80000);
    QBuffer device(&archive);
    QVERIFY(device.open(QIODevice::ReadOnly));
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
    const quint64 now = addressSpace();
    QVERIFY(now > 0);
    // Keeps the hard limit and lowers just the soft one, which a process may raise again without
    // privileges.
    rlimit lowered = saved;
    // The limit covers the whole address space, hence the current use plus some room. 8 MiB are
    // about 105 bytes for each of the 80000 folders, too little for their table.
    lowered.rlim_cur = rlim_t(now + 8 * 1024 * 1024);
    QCOMPARE(::setrlimit(RLIMIT_AS, &lowered), 0);

    // Nothing may be checked between this read and the restored limit: a failing check returns
    // from the test at once and would leave the limit lowered.
    const SevenZipHeader header = SevenZipHeader::read(&device);
    ::setrlimit(RLIMIT_AS, &saved);

    QCOMPARE(header.status(), SevenZipHeader::Status::Unreadable);
    QCOMPARE(header.errorString(), QString("out of memory reading the header"));
    QVERIFY(header.folders().isEmpty());
    // With the memory back, the same header is read.
    QVERIFY(device.seek(0));
    // Shows that the refusal came from the lack of memory and not from the header.
    const SevenZipHeader again = SevenZipHeader::read(&device);
    QVERIFY2(again.status() == SevenZipHeader::Status::Read, qPrintable(again.errorString()));
}

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSevenZipHeader)
#include "tst_sevenzipheader.moc"
