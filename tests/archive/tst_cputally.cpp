/*
 * Checks how processor time is booked and printed. A Scope books its thread's time when it ends, a
 * WorkerThread adds a record of its own, and both carry the folder they worked for; lines() turns
 * such records into text. The records gather in one tally shared by the tests, which take()
 * returns and empties. The order in which scopes end and threads finish is therefore the order the
 * tests expect.
 */
#include "archive/cputally.h"
#include "archive/workerthread.h"
#include "platform/processresources.h"

#include <QThread>
#include <QtTest>

using Kind = CpuTally::Kind;
using Records = std::vector<CpuTally::Record>;
// Lets Qt Test keep the records in a QVariant, which its table columns and QFETCH need.
Q_DECLARE_METATYPE(Records)

class TestCpuTally : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lines_data();
    void lines();
    void threadsWorkForTheirStartersFolder();
    void aThreadsRecordLeavesOutItsBlocks();
    void waitingCostsNothing();
};

// Qt Test calls this before each test and each row, so records left by one do not show up in the
// next.
void TestCpuTally::init()
{
    CpuTally::take();
}

void TestCpuTally::lines_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("nothing") << Records{} << QStringList{"cpu threads_ms=", "cpu caller_ms=0.0"};
    // Times come in microseconds and are printed in milliseconds with one decimal: 260 gives 0.3
    // and 1260 gives 1.3. Folder 2 is printed before 7 though it was booked later.
    QTest::newRow("folders in order, blocks as they came")
        << Records{{Kind::Block, 7, 1500}, {Kind::Folder, 7, 2000}, {Kind::Folder, 2, 260},
                   {Kind::Block, 7, 1260}, {Kind::Thread, 7, 3000}, {Kind::Thread, 7, 1000}}
        << QStringList{"cpu folder=2 own_ms=0.3 blocks_ms= threads_ms=",
                       "cpu folder=7 own_ms=2.0 blocks_ms=1.5,1.3 threads_ms=3.0,1.0",
                       "cpu threads_ms=", "cpu caller_ms=0.0"};
    // The caller's 500 and 700 add up to 1200, printed as 1.2, while the threads' 12.0 and 9.0
    // stay apart.
    QTest::newRow("threads of no folder one by one, the caller summed")
        << Records{{Kind::Thread, CpuTally::kNoFolder, 12000},
                   {Kind::Caller, CpuTally::kNoFolder, 500},
                   {Kind::Thread, CpuTally::kNoFolder, 9000},
                   {Kind::Caller, CpuTally::kNoFolder, 700}}
        << QStringList{"cpu threads_ms=12.0,9.0", "cpu caller_ms=1.2"};
}

void TestCpuTally::lines()
{
    QFETCH(Records, records);
    QFETCH(QStringList, expected);
    QCOMPARE(CpuTally::lines(records), expected);
}

// A stream's threads are started by the folder's own thread: their time is that folder's.
void TestCpuTally::threadsWorkForTheirStartersFolder()
{
    QString error;
    int helpersFolder = CpuTally::kNoFolder;
    {
        const CpuTally::Scope scope(Kind::Folder, 3);
        WorkerThread helper;
        QVERIFY2(helper.start([&] { helpersFolder = CpuTally::currentFolder(); }, &error), qPrintable(error));
        // Joined inside the scope, so the thread's record comes before the folder's, and
        // helpersFolder is read only after its writer has ended.
        helper.join();
    }
    QCOMPARE(helpersFolder, 3);
    QCOMPARE(CpuTally::currentFolder(), CpuTally::kNoFolder);
    WorkerThread other;
    QVERIFY2(other.start([] {}, &error), qPrintable(error));
    other.join();

    const Records records = CpuTally::take();
    QCOMPARE(int(records.size()), 3);
    QCOMPARE(records[0].kind, Kind::Thread);
    QCOMPARE(records[0].folder, 3);
    QCOMPARE(records[1].kind, Kind::Folder);
    QCOMPARE(records[1].folder, 3);
    QCOMPARE(records[2].kind, Kind::Thread);
    QCOMPARE(records[2].folder, CpuTally::kNoFolder);
    QVERIFY(CpuTally::take().empty());
}

// A block thread's blocks run beside its folder's other threads: counted
// in its own record too, they would be counted twice and lengthen the chain.
void TestCpuTally::aThreadsRecordLeavesOutItsBlocks()
{
    QString error;
    WorkerThread decoder;
    QVERIFY2(decoder.start(
                 [] {
                     const CpuTally::Scope block(Kind::Block, 4);
                     const qint64 start = Platform::threadCpuMicroseconds();
                     QElapsedTimer busy;
                     busy.start();
                     // Spins until 50 ms of processor time are used, which sleeping would not use
                     // up. The limit of 5 seconds by the clock ends the loop if processor time
                     // does not advance.
                     while (Platform::threadCpuMicroseconds() - start < 50000 && !busy.hasExpired(5000)) {}
                 },
                 &error),
             qPrintable(error));
    decoder.join();

    const Records records = CpuTally::take();
    QCOMPARE(int(records.size()), 2);
    QCOMPARE(records[0].kind, Kind::Block);
    QCOMPARE(records[1].kind, Kind::Thread);
    QVERIFY2(records[0].micros >= 50000, qPrintable(QString::number(records[0].micros)));
    // With the block's time counted in it too, the thread's record would be at least as long as
    // the block's.
    QVERIFY2(records[1].micros >= 0 && records[1].micros < records[0].micros,
             qPrintable(QStringLiteral("%1 %2").arg(records[1].micros).arg(records[0].micros)));
}

// Processor time, not the clock: a thread waiting for a block spends none.
void TestCpuTally::waitingCostsNothing()
{
    {
        const CpuTally::Scope scope(Kind::Caller, CpuTally::kNoFolder);
        // Measured by the clock, this would book about 300000 microseconds, three times the limit
        // checked below.
        QThread::msleep(300);
    }
    const Records records = CpuTally::take();
    QCOMPARE(int(records.size()), 1);
    QVERIFY2(records[0].micros >= 0 && records[0].micros < 100000, qPrintable(QString::number(records[0].micros)));
}

QTEST_GUILESS_MAIN(TestCpuTally)
#include "tst_cputally.moc"
