/*
 * Reads the same content once from disk and once from a compressed Qt resource, and expects no
 * difference. PackedStream is checked for handing out exactly its range in small pieces and for
 * refusing ranges that leave the file; MappedPieces for leaving a mapping readable after its pages
 * were given back. Each test has the path as its data column and takes the expected bytes from the
 * file on disk.
 */
#include "archive/mappedpieces.h"
#include "archive/packedstream.h"

#include <QFile>
#include <QtTest>

// A packed stream reads the same bytes from a file and from a compressed
// resource, whose mapping is a copy in memory and never given back.
class TestPackedStream : public QObject
{
    Q_OBJECT

private slots:
    void readsItsRangeInPieces_data();
    void readsItsRangeInPieces();
    void refusesARangeBeyondTheEnd_data();
    void refusesARangeBeyondTheEnd();
    void pagesGivenBackReadTheSame_data();
    void pagesGivenBackReadTheSame();

private:
    static void sources();
};

namespace {

QByteArray sourceBytes()
{
    QFile file(QStringLiteral(SOURCE_FILE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Shared by the data functions whose tests compare with sourceBytes(); both rows must therefore
// hold the same content.
void TestPackedStream::sources()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("file") << QStringLiteral(SOURCE_FILE);
    QTest::newRow("compressed resource") << QStringLiteral(":/packed/compressed");
}

void TestPackedStream::readsItsRangeInPieces_data()
{
    sources();
}

void TestPackedStream::readsItsRangeInPieces()
{
    QFETCH(QString, path);
    const QByteArray all = sourceBytes();
    // The range ends at 1100, so there are bytes on both sides of it that a wrong offset or length
    // would let in.
    QVERIFY(all.size() > 1200);
    PackedStream stream(path, 100, 1000);
    QVERIFY2(stream.errorString().isEmpty(), qPrintable(stream.errorString()));
    QByteArray read;
    const uchar *data = nullptr;
    qint64 count = 0;
    // 1000 is no multiple of 64: in full pieces it takes 15 of them, 960 bytes, and a last one of
    // 40.
    while ((count = stream.next(&data, 64)) > 0) {
        QVERIFY(count <= 64);
        read.append(reinterpret_cast<const char *>(data), int(count));
    }
    // 0 is the regular end and -1 a failure, so the loop's exit alone does not tell them apart.
    QCOMPARE(count, qint64(0));
    QCOMPARE(stream.left(), quint64(0));
    QCOMPARE(read, all.mid(100, 1000));
}

void TestPackedStream::refusesARangeBeyondTheEnd_data()
{
    sources();
}

void TestPackedStream::refusesARangeBeyondTheEnd()
{
    QFETCH(QString, path);
    const quint64 size = quint64(sourceBytes().size());
    // Mapped, the missing pages would fault on their first read.
    PackedStream stream(path, size - 10, 20);
    QVERIFY(!stream.errorString().isEmpty());
    const uchar *data = nullptr;
    QCOMPARE(stream.next(&data, 64), qint64(-1));
    // The end wraps round: 2^64 - 6 plus 10 is 4 in 64 bits, which a plain comparison of offset +
    // size with the file size would let pass.
    PackedStream far(path, ~quint64(0) - 5, 10);
    QVERIFY(!far.errorString().isEmpty());
}

void TestPackedStream::pagesGivenBackReadTheSame_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("file") << QStringLiteral(LARGE_FILE);
    QTest::newRow("compressed resource") << QStringLiteral(":/packed/large");
}

void TestPackedStream::pagesGivenBackReadTheSame()
{
    QFETCH(QString, path);
    QFile original(QStringLiteral(LARGE_FILE));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray expected = original.readAll();
    // More than four pages of 4 KiB, so that whole pages can be given back and not just parts of
    // one.
    QVERIFY(expected.size() > 4 * 4096);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The mapping belongs to the QFile, which has to stay alive until the last comparison.
    const uchar *mapped = file.map(0, file.size());
    QVERIFY(mapped);
    MappedPieces pieces(file, mapped);
    pieces.done(0, file.size());
    pieces.flush();
    // Building the array touches each mapped byte again: pages dropped from a file mapping are
    // loaded from the file once more, while a copy in memory would have nothing to load from.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(mapped), int(file.size())), expected);
}

QTEST_GUILESS_MAIN(TestPackedStream)
#include "tst_packedstream.moc"
