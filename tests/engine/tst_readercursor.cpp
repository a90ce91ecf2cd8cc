/*
 * Checks how a cursor gets to an entry of a 7z archive with one folder per file, and how many
 * readers it opens on the way. ThreeFolders packs such an archive and notes where the packed bytes
 * of the second folder lie. The first test puts a device that refuses those bytes under a plain
 * reader, so that decoding the second folder shows as a failure. The second runs the cursor over
 * the intact file and counts readers instead. Both finish with decodesEntry, whose MD5 check also
 * catches arriving at the wrong entry.
 */
#include "faildevice.h"
#include "payloadfixture.h"

#include "archive/sevenzipheader.h"
#include "engine/archivedecoder.h"
#include "engine/readercursor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Three files in a folder each, the packed bytes of the second where a
// reading device refuses them.
struct ThreeFolders
{
    // Declared before payload, whose initializer takes a path inside it.
    QTemporaryDir dir;
    PayloadFixture payload{dir.filePath("payload")};
    QByteArray bytes;
    // The range runs from secondFrom up to, not including, secondTo: offset 100 and size 20 give
    // 100 and 120.
    qint64 secondFrom = 0;
    qint64 secondTo = 0;

    bool make()
    {
        payload.addFiles(
            {{"a.txt", QByteArray(5000, 'a')}, {"b.txt", QByteArray(7000, 'b')}, {"c.txt", QByteArray(9000, 'c')}});
        QFile archive(payload.archivePath());
        // With solid mode off, 7-Zip gives each file a folder of its own; in a shared folder there
        // would be nothing to pass.
        if (!payload.pack({"-ms=off"}) || !archive.open(QIODevice::ReadOnly))
            return false;
        const SevenZipHeader header = SevenZipHeader::read(&archive);
        // The tests reach entries by index, so their order in the archive has to be a, b, c.
        if (header.folders().size() != 3 || payload.entryNames() != QStringList{"a.txt", "b.txt", "c.txt"})
            return false;
        const SevenZipFolder::Packed &second = header.folders().at(1).packed.first();
        secondFrom = qint64(second.offset);
        secondTo = qint64(second.offset + second.size);
        return archive.seek(0) && !(bytes = archive.readAll()).isEmpty();
    }
};

// Decodes the entry the reader lists next: whether it is name, whole and right.
bool decodesEntry(ArchiveDecoder &decoder, const PayloadFixture &payload, const QString &name)
{
    ArchiveEntry entry;
    if (decoder.reader().next(&entry) != ArchiveReader::NextResult::Entry || entry.name != name)
        return false;
    const ArchiveDecoder::Decoded decoded = decoder.decode(nullptr, entry.size);
    return decoded.complete && QString::fromLatin1(decoded.hashed.md5Hex) == md5Hex(payload.files().value(name));
}

} // namespace

class TestReaderCursor : public QObject
{
    Q_OBJECT

private slots:
    void libarchivePassesFoldersUnreadUntilItDecodesOne_data();
    void libarchivePassesFoldersUnreadUntilItDecodesOne();
    void readerOpensAnewOnlyWherePassingWouldDecode_data();
    void readerOpensAnewOnlyWherePassingWouldDecode();
};

void TestReaderCursor::libarchivePassesFoldersUnreadUntilItDecodesOne_data()
{
    QTest::addColumn<bool>("decodeFirst");
    QTest::addColumn<bool>("passesUnread");
    QTest::newRow("a fresh reader") << false << true;
    QTest::newRow("after decoding a folder") << true << false;
}

// What ReaderCursor relies on, pinned against a libarchive update: passing
// the second folder's entry reads none of its bytes until the reader has
// decoded a folder itself, and decodes them after.
void TestReaderCursor::libarchivePassesFoldersUnreadUntilItDecodesOne()
{
    QFETCH(bool, decodeFirst);
    QFETCH(bool, passesUnread);
    ThreeFolders archive;
    QVERIFY(archive.make());
    FailDevice device(archive.bytes, archive.secondFrom, archive.secondTo);
    QVERIFY(device.open(QIODevice::ReadOnly));
    ArchiveDecoder decoder(&device);
    QCOMPARE(decoder.reader().open(), ArchiveReader::OpenResult::Opened);
    // Either way the reader ends up behind a.txt; what differs is whether it decoded anything to
    // get there.
    if (decodeFirst)
        QVERIFY(decodesEntry(decoder, archive.payload, "a.txt"));
    else
        QVERIFY(decoder.reader().skip(1));

    // The error may come from the skip or from decoding c.txt behind it; both count as not having
    // passed.
    const bool passed = decoder.reader().skip(1) && decodesEntry(decoder, archive.payload, "c.txt");
    QCOMPARE(passed, passesUnread);
}

void TestReaderCursor::readerOpensAnewOnlyWherePassingWouldDecode_data()
{
    QTest::addColumn<bool>("firstFolder"); // the first folder's entry listed before
    QTest::addColumn<bool>("decodedHere"); // and its bytes taken from elsewhere
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("readers");

    QTest::newRow("passing folders on a fresh reader") << false << false << 2 << 1;
    QTest::newRow("the next folder after one decoded") << true << false << 1 << 1;
    // Folder 0 is decoded and entry 2 wanted, so folder 1 lies between and a second reader is
    // expected. For index 1 nothing lies between, and the count stays 1.
    QTest::newRow("passing a folder after one decoded") << true << false << 2 << 2;
    QTest::newRow("passing a folder after one decoded elsewhere") << true << true << 2 << 1;
}

void TestReaderCursor::readerOpensAnewOnlyWherePassingWouldDecode()
{
    QFETCH(bool, firstFolder);
    QFETCH(bool, decodedHere);
    QFETCH(int, index);
    QFETCH(int, readers);
    ThreeFolders archive;
    QVERIFY(archive.make());
    std::atomic<int> opened{0};
    ReaderCursor cursor(std::make_unique<QFile>(archive.payload.archivePath()), opened);
    if (firstFolder) {
        QVERIFY(cursor.reach(0));
        ArchiveEntry entry;
        QCOMPARE(cursor.decoder().reader().next(&entry), ArchiveReader::NextResult::Entry);
        // Called after next() has listed the entry and before folderDone, since next() runs on the
        // reader and not through the cursor.
        cursor.listed();
        if (!decodedHere)
            QVERIFY(cursor.decoder().decode(nullptr, entry.size).complete);
        cursor.folderDone(decodedHere);
    }

    QVERIFY(cursor.reach(quint32(index)));
    QVERIFY(decodesEntry(cursor.decoder(), archive.payload, archive.payload.entryNames().at(index)));
    QCOMPARE(opened.load(), readers);
}

QTEST_GUILESS_MAIN(TestReaderCursor)
#include "tst_readercursor.moc"
