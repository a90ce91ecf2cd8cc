#include "payloadfixture.h"

#include "archive/sevenzipheader.h"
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
    void threadsFitTheirMemory_data();
    void threadsFitTheirMemory();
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
    for (int i = 0; i < kFiles; ++i)
        payload.addFile(QString("d/%1.txt").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
    QVERIFY(payload.pack({"-ms=off"}));
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const SevenZipHeader header = SevenZipHeader::read(&archive);
    QVERIFY2(header.status() == SevenZipHeader::Status::Read, qPrintable(header.errorString()));
    QCOMPARE(header.folderStarts().size(), kFiles);
    QVERIFY(QDir().mkpath(dir.filePath("staging")));
    const Platform::DirectoryHandle staging = Platform::DirectoryHandle::open(dir.filePath("staging"));
    QVERIFY(staging.isValid());

    StagingDecoder decoder(payload.archivePath(), header.folderStarts(), header.entryCount(), threads, staging,
                           header.folders());
    for (quint32 index = 0; index < header.entryCount(); ++index) {
        const StagedEntry staged = decoder.take();
        QCOMPARE(staged.readResult, ArchiveReader::NextResult::Entry);
        if (staged.entry.type == ArchiveEntry::Type::File) {
            QVERIFY(staged.decoded.complete);
            QCOMPARE(QString::fromLatin1(staged.decoded.hashed.md5Hex),
                     payload.manifest().value(QString(staged.entry.name).replace('/', '\\')).toString());
        }
    }

    QVERIFY2(decoder.readersOpened() <= kFiles / 8, qPrintable(QString::number(decoder.readersOpened())));
}

void TestStagingDecoder::threadsFitTheirMemory_data()
{
    QTest::addColumn<QVector<quint64>>("workingMemory");
    QTest::addColumn<int>("threads");

    const int cores = QThread::idealThreadCount();
    const quint64 beyondAnyMachine = quint64(1) << 62;
    QTest::newRow("no folders") << QVector<quint64>() << 1;
    QTest::newRow("small folders") << QVector<quint64>{1 << 20, 1 << 20, 1 << 20} << qMin(cores, 3);
    QTest::newRow("one folder beyond the memory") << QVector<quint64>{1 << 20, beyondAnyMachine, 1 << 20} << 1;
}

void TestStagingDecoder::threadsFitTheirMemory()
{
    QFETCH(QVector<quint64>, workingMemory);
    QFETCH(int, threads);
    QCOMPARE(StagingDecoder::threadCount(workingMemory), threads);
}

QTEST_GUILESS_MAIN(TestStagingDecoder)
#include "tst_stagingdecoder.moc"
