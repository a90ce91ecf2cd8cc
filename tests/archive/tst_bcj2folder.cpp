/*
 * Packs real programs and made-up byte runs with 7z switches, decodes the resulting folders with
 * Bcj2Folder and holds the bytes against what libarchive makes of the same archive. pack() writes
 * the archive, headerOf() reads its folders, and readFile() pulls one file after another out of a
 * decoder that keeps its place in the folder between calls. Further tests damage the packed bytes,
 * destroy a decoder halfway through, and check which folder layouts supports() turns down. The
 * temporary directory is declared before the decoder, so the archive is still there for as long as
 * the decoder lives.
 */
#include "payloadfixture.h"

#include "archive/archivereader.h"
#include "archive/bcj2folder.h"
#include "archive/sevenzipheader.h"
#include "archive/sevenzipmethod.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A negative limit reads the whole file, any other at most that many bytes. A path that cannot be
// opened gives an empty array, just as an empty file does.
QByteArray contentOf(const QString &path, qint64 limit = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return limit < 0 ? file.readAll() : file.read(limit);
}

// Every entry's bytes as libarchive decodes them, by entry index.
QVector<QByteArray> libarchiveData(const QString &archivePath)
{
    QFile file(archivePath);
    file.open(QIODevice::ReadOnly);
    ArchiveReader reader(&file);
    QVector<QByteArray> data;
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return data;
    ArchiveEntry entry;
    // Directories and empty files go into the list too, as empty arrays, so its length can be
    // compared with the header's entry count.
    while (reader.next(&entry) == ArchiveReader::NextResult::Entry) {
        QByteArray bytes;
        char buffer[65536];
        qint64 count = 0;
        while ((count = reader.read(buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(count));
        data << bytes;
    }
    return data;
}

// The file is closed on return and the header used afterwards, so the header must not need the
// device any more.
SevenZipHeader headerOf(const QString &archivePath)
{
    QFile file(archivePath);
    file.open(QIODevice::ReadOnly);
    return SevenZipHeader::read(&file);
}

// Reads size bytes in odd pieces; -1 on failure.
QByteArray readFile(Bcj2Folder &folder, qint64 size, bool *failed)
{
    // The decoder is told the file's size first. read() then gives 0 at that file's end and a
    // negative count on failure; both end the loop, and bytes read before a failure are still
    // returned. 7919 is a prime, so the ends of the pieces drift across power-of-two boundaries.
    folder.startFile(size);
    QByteArray bytes;
    char buffer[7919];
    qint64 count = 0;
    while ((count = folder.read(buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(count));
    *failed = count < 0;
    return bytes;
}

// The packed stream behind BCJ2's in-stream k: 0 main, 1 call, 2 jump
// through the coder feeding it, 3 the range coder's own.
int packedIndex(const SevenZipFolder &folder, int k)
{
    // The folder must have a BCJ2 coder, or -1 would go on into firstInStream().
    int bcj2 = -1;
    for (int i = 0; i < folder.coders.size(); ++i) {
        if (folder.coders.at(i).method == SevenZipMethod::kBcj2)
            bcj2 = i;
    }
    // In-streams are numbered through the whole folder, so k counts from the BCJ2 coder's first.
    // If a coder feeds that stream, the packed bytes enter at the feeding coder's own first
    // in-stream; a negative answer means the stream comes straight from the archive. With BCJ2 as
    // coder 0, k = 3 is in-stream 3, which no coder feeds, so 3 itself is looked up.
    const int in = folder.firstInStream(bcj2) + k;
    const int feeding = folder.coderFeeding(in);
    return folder.packedIndex(feeding < 0 ? in : folder.firstInStream(feeding));
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data only fills the table for the
// test of the same name, which then runs once per row and fetches the columns by name.
class TestBcj2Folder : public QObject
{
    Q_OBJECT

private slots:
    void matchesLibarchive_data();
    void matchesLibarchive();
    void damageFailsCleanly_data();
    void damageFailsCleanly();
    void stopsWhenDestroyedMidway();
    void otherLayoutsAreLeftAlone_data();
    void otherLayoutsAreLeftAlone();

private:
    // Packs the files with the switches into dir; the archive's path.
    QString pack(const QTemporaryDir &dir, const Files &files, const QStringList &switches);
};

// An empty path means that packing failed. Otherwise the archive goes when dir does, so callers
// keep dir in scope while they decode.
QString TestBcj2Folder::pack(const QTemporaryDir &dir, const Files &files, const QStringList &switches)
{
    PayloadFixture fixture(dir.path());
    fixture.addFiles(files);
    if (!fixture.pack(switches))
        return {};
    return fixture.archivePath();
}

void TestBcj2Folder::matchesLibarchive_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("switches");

    // The empty file adds an entry without data, which the test has to leave out when it pairs the
    // folders' files with the entries.
    const Files programs{{"bin/bash", contentOf("/usr/bin/bash")},
                         {"bin/ls", contentOf("/usr/bin/ls")},
                         {"bin/true", contentOf("/usr/bin/true")},
                         {"bin/empty", QByteArray()},
                         {"lib/libz.so", contentOf("/usr/lib/x86_64-linux-gnu/libz.so.1")}};
    QTest::newRow("programs and a library, as 7-Zip picks them") << programs << QStringList{"-mx9"};
    QTest::newRow("one solid folder, small dictionary")
        << programs << QStringList{"-mx9", "-mf=BCJ2", "-md=64k", "-ms=on"};
    // The -mb switches bind BCJ2's streams 0, 1 and 2 to coders 1, 2 and 3, all LZMA; stream 3
    // stays unbound and is stored as BCJ2 wrote it.
    QTest::newRow("LZMA main stream") << programs
                                      << QStringList{"-m0=BCJ2", "-m1=LZMA:d=1m", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k",
                                                     "-mb0s0:1", "-mb0s1:2",      "-mb0s2:3"};
    QTest::newRow("tiny program") << Files{{"tiny", contentOf("/usr/bin/true", 300)}}
                                  << QStringList{"-mx9", "-mf=BCJ2"};
    // E8 is a call, E9 a jump and 0F 8x a conditional jump, normally followed by a four-byte
    // distance. Here the opcodes follow one another directly, and the last 0F 84 ends the file
    // with no distance behind it.
    QTest::newRow("calls without a program")
        << Files{{"calls",
                  QByteArray(5000, char(0xE8)) + QByteArray(3000, char(0xE9)) + QByteArray("\x0f\x85\x0f\x84")}}
        << QStringList{"-mx9", "-mf=BCJ2"};
    // Each opcode at every offset of an eight-byte word, a 0F at a word's
    // last byte and its 8x at the next one's first.
    QByteArray mixed;
    // The padding grows from 20 to 35 bytes, which moves the opcode along the word, and the four
    // bytes behind the opcode repeat the round's number: round 1 gives 01 01 01 01. One round adds
    // 2112 bytes, so the 200 make 422400.
    for (int round = 0; round < 200; ++round) {
        for (const char *opcode : {"\x0f\x85", "\xe8", "\xe9", "\x0f\x8e"}) {
            for (int offset = 0; offset < 16; ++offset)
                mixed.append(QByteArray(20 + offset, 'a')).append(opcode).append(QByteArray(4, char(round)));
        }
    }
    QTest::newRow("opcodes at every offset") << Files{{"mixed", mixed}} << QStringList{"-mx9", "-mf=BCJ2"};
}

void TestBcj2Folder::matchesLibarchive()
{
    QFETCH(Files, files);
    QFETCH(QStringList, switches);
    QTemporaryDir dir;
    const QString archive = pack(dir, files, switches);
    QVERIFY(!archive.isEmpty());
    const SevenZipHeader header = headerOf(archive);
    QCOMPARE(header.status(), SevenZipHeader::Status::Read);
    const QVector<QByteArray> expected = libarchiveData(archive);
    // Both readers must find the same number of entries, or the pairing below would compare
    // different files.
    QCOMPARE(quint32(expected.size()), header.entryCount());
    // 7z keeps no data for directories and empty files.
    QVector<QByteArray> withData;
    for (const QByteArray &data : expected) {
        if (!data.isEmpty())
            withData << data;
    }

    int bcj2Folders = 0;
    // Runs on across the folders, as their files follow one another in the order of the entries
    // that have data.
    int dataEntry = 0;
    for (const SevenZipFolder &folder : header.folders()) {
        if (!Bcj2Folder::supports(folder)) {
            // The files of a folder that is passed over still count: leaving out two without
            // adding 2 would pair the next folder with the wrong entries.
            dataEntry += folder.fileSizes.size();
            continue;
        }
        ++bcj2Folders;
        Bcj2Folder decoder(archive, folder);
        for (quint64 size : folder.fileSizes) {
            const QByteArray &original = withData.at(dataEntry++);
            QCOMPARE(size, quint64(original.size()));
            // Starts as true, so the check passes only if readFile() has cleared it.
            bool failed = true;
            const QByteArray decoded = readFile(decoder, qint64(size), &failed);
            QVERIFY2(!failed, qPrintable(decoder.errorString()));
            QVERIFY(decoded == original);
        }
        // Nothing is served past the folder's end.
        bool failed = false;
        QVERIFY(readFile(decoder, 1, &failed).isEmpty());
        QVERIFY(failed);
    }
    // Without this the test would also pass if supports() turned down every folder and nothing was
    // decoded.
    QVERIFY(bcj2Folders > 0);
}

void TestBcj2Folder::damageFailsCleanly_data()
{
    QTest::addColumn<int>("stream"); // as packedIndex() numbers them; -1: the file cut short
    QTest::newRow("main stream") << 0;
    QTest::newRow("call stream") << 1;
    QTest::newRow("range coder stream") << 3;
    QTest::newRow("archive cut short") << -1;
}

// Damage either fails the read or changes the bytes, which their digest then
// refuses; it never crashes or hangs.
void TestBcj2Folder::damageFailsCleanly()
{
    QFETCH(int, stream);
    QTemporaryDir dir;
    const QByteArray program = contentOf("/usr/bin/bash");
    const QString archive = pack(dir, {{"bash", program}}, {"-mx9", "-mf=BCJ2"});
    const SevenZipHeader header = headerOf(archive);
    QCOMPARE(header.folders().size(), 1);
    const SevenZipFolder folder = header.folders().first();
    QVERIFY(Bcj2Folder::supports(folder));

    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (stream < 0) {
        // The folder's description was read before the cut, so the decoder goes on using offsets
        // that now lie past the file's end. With packed streams from 32 to 100032, the file would
        // end at 50032.
        const quint64 start = folder.packed.first().offset;
        const quint64 end = folder.packed.last().offset + folder.packed.last().size;
        QVERIFY(file.resize(qint64(start + (end - start) / 2)));
    } else {
        const int index = packedIndex(folder, stream);
        QVERIFY(index >= 0);
        const quint64 size = folder.packed.at(index).size;
        // Keeps the 32 damaged bytes inside this stream: at the least size let through, 65, they
        // cover its bytes 32 to 63.
        QVERIFY(size > 64);
        QVERIFY(file.seek(qint64(folder.packed.at(index).offset + size / 2)));
        file.write(QByteArray(32, char(0x5A)));
    }
    // Closing writes out what QFile still buffers, so the decoder, which is given the archive's
    // path, reads the damaged bytes.
    file.close();

    Bcj2Folder decoder(archive, folder);
    bool failed = false;
    const QByteArray decoded = readFile(decoder, program.size(), &failed);
    // With half of the packed bytes gone the full size cannot be delivered, so failure is
    // demanded. Overwritten bytes may still decode, and then the result only has to differ from
    // the program.
    if (stream < 0)
        QVERIFY(failed);
    QVERIFY(failed || decoded != program);
    if (failed)
        QVERIFY(!decoder.errorString().isEmpty());
}

void TestBcj2Folder::stopsWhenDestroyedMidway()
{
    QTemporaryDir dir;
    const QString archive = pack(dir, {{"bash", contentOf("/usr/bin/bash")}}, {"-mx9", "-mf=BCJ2", "-md=64k"});
    // Held by value, because the header is a temporary that is gone at the end of this statement.
    const SevenZipFolder folder = headerOf(archive).folders().first();
    // Owned here until release() hands it to the destroying thread, so a check that fails earlier
    // still deletes it.
    auto decoder = std::make_unique<Bcj2Folder>(archive, folder);
    decoder->startFile(qint64(folder.decodedSize()));
    char buffer[1024];
    // Taking only 1 KiB leaves nearly the whole program undelivered when the decoder is destroyed.
    QCOMPARE(decoder->read(buffer, sizeof buffer), qint64(sizeof buffer));
    // Destroyed on a thread of its own, so a decoder that never stops fails
    // here with its reason rather than by the test's overall time-out.
    // A thread that never ends is left behind rather than destroyed running.
    QThread *destroyer = QThread::create([raw = decoder.release()] { delete raw; });
    destroyer->start();
    QVERIFY2(destroyer->wait(60000), "the decoder's threads did not stop");
    delete destroyer;
}

// The rows miss the supported layout in different ways: another filter, BCJ2 over PPMd, and no
// filter at all.
void TestBcj2Folder::otherLayoutsAreLeftAlone_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("BCJ") << QStringList{"-mx9", "-mf=BCJ"};
    QTest::newRow("PPMd under BCJ2") << QStringList{"-m0=PPMd", "-mf=BCJ2"};
    QTest::newRow("LZMA2 alone") << QStringList{"-mx9", "-mf=off"};
}

void TestBcj2Folder::otherLayoutsAreLeftAlone()
{
    QFETCH(QStringList, switches);
    QTemporaryDir dir;
    const QString archive = pack(dir, {{"bash", contentOf("/usr/bin/bash")}}, switches);
    const SevenZipHeader header = headerOf(archive);
    QCOMPARE(header.folders().size(), 1);
    QVERIFY(!Bcj2Folder::supports(header.folders().first()));
}

QTEST_GUILESS_MAIN(TestBcj2Folder)
#include "tst_bcj2folder.moc"
