/*
 * Checks the sums by which DecodeBudget splits memory, file descriptors and cores between folder
 * threads, stream threads and the threads for LZMA2 blocks. Nothing is decoded: the rows give
 * plain numbers, and several lie exactly at a limit or one byte below it. Folder threads are
 * served first and the streams get what they leave over. Many expected values are built from the
 * classes' own constants, so they move along when a buffer size or descriptor count changes.
 */
#include "archive/decodebudget.h"

#include <QtTest>

namespace {

constexpr quint64 kMiB = 1024 * 1024;
// Large enough to fit no budget, yet a few smaller sizes can be added to it without overflowing 64
// bits.
const quint64 kBeyondAnyMachine = quint64(1) << 62;

// What a folder thread holds for a folder of that working memory.
quint64 folderThread(quint64 workingMemory)
{
    return workingMemory + DecodeBudget::kFolderThreadBuffers;
}

// The first value is 0 in each block and the second half the size, so these blocks do not form a
// real stream; the expected counts rest on the sizes alone.
QVector<Lzma2Block> blocksOf(const QVector<quint64> &sizes)
{
    QVector<Lzma2Block> blocks;
    for (quint64 size : sizes)
        blocks.append(Lzma2Block{0, size / 2, size});
    return blocks;
}

} // namespace

class TestDecodeBudget : public QObject
{
    Q_OBJECT

private slots:
    void folderThreadsFitTheBudget_data();
    void folderThreadsFitTheBudget();
    void descriptorsAndMemoryAreSharedOut_data();
    void descriptorsAndMemoryAreSharedOut();
    void blockThreadsFitTheirMemory_data();
    void blockThreadsFitTheirMemory();
};

void TestDecodeBudget::folderThreadsFitTheBudget_data()
{
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<int>("cores");
    QTest::addColumn<QVector<quint64>>("workingMemory");
    QTest::addColumn<int>("threads");

    const QVector<quint64> small{kMiB, kMiB, kMiB};
    QTest::newRow("no folders") << 4 * folderThread(kMiB) << 4 << QVector<quint64>() << 1;
    QTest::newRow("small folders") << 4 * folderThread(kMiB) << 4 << small << 3;
    QTest::newRow("small folders, two cores") << 4 * folderThread(kMiB) << 2 << small << 2;
    QTest::newRow("small folders, memory for two") << 2 * folderThread(kMiB) << 4 << small << 2;
    // One byte short of what a single thread needs still gives 1, as an empty folder list does;
    // the count does not fall to 0.
    QTest::newRow("small folders, memory for none") << folderThread(kMiB) - 1 << 4 << small << 1;
    // The largest are counted: any of them may be decoded together.
    QTest::newRow("the largest first") << 3 * folderThread(kMiB) << 4 << QVector<quint64>{kMiB, 64 * kMiB, kMiB} << 1;
    QTest::newRow("one folder beyond the memory")
        << 4 * folderThread(kMiB) << 4 << QVector<quint64>{kMiB, kBeyondAnyMachine, kMiB} << 1;
    // With 40 folders, 1000 cores and memory to spare, only kMostThreads is left to set the limit.
    // The row needs that constant to be no more than 40.
    QTest::newRow("more cores than any machine")
        << kBeyondAnyMachine << 1000 << QVector<quint64>(40, kMiB) << DecodeBudget::kMostThreads;
}

void TestDecodeBudget::folderThreadsFitTheBudget()
{
    QFETCH(quint64, memory);
    QFETCH(int, cores);
    QFETCH(QVector<quint64>, workingMemory);
    QFETCH(int, threads);
    // 1000 descriptors are plenty here, so share() has to arrive at the same count as
    // folderThreads().
    const DecodeBudget budget(memory, 1000, cores);
    QCOMPARE(budget.folderThreads(workingMemory), threads);
    QCOMPARE(budget.share(workingMemory, 0).folderThreads, threads);
}

void TestDecodeBudget::descriptorsAndMemoryAreSharedOut_data()
{
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<int>("descriptors");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("folderThreads");
    QTest::addColumn<int>("streamThreads");
    QTest::addColumn<quint64>("streamMemory");
    QTest::addColumn<int>("descriptorsLeft");

    const int perFolder = DecodeBudget::kFolderThreadDescriptors;
    const int perStream = Lzma2Blocks::kThreadDescriptors;
    const quint64 two = 2 * folderThread(kMiB);
    // Two folders of 1 MiB, the caller keeping 6 descriptors.
    QTest::newRow("plenty") << two + 100 * kMiB << 1000 << 4 << 2 << 3 << 100 * kMiB
                            << 1000 - 6 - 2 * perFolder - 3 * perStream;
    // The second folder thread is dropped for want of descriptors, and the memory it would have
    // held, one folderThread(kMiB), goes to the streams.
    QTest::newRow("descriptors for one folder thread")
        << two << 6 + perFolder + 1 << 4 << 1 << 0 << folderThread(kMiB) << 1;
    QTest::newRow("one stream thread's descriptor more")
        << two << 6 + perFolder + 1 + perStream << 4 << 1 << 1 << folderThread(kMiB) << 1;
    // One folder thread is granted even so, and the count left falls below zero: 6 - 6 -
    // perFolder.
    QTest::newRow("below the least") << two << 6 << 4 << 1 << 0 << folderThread(kMiB) << -perFolder;
    // Stream memory of 0 does not lower the number of stream threads; in this table only cores and
    // descriptors do.
    QTest::newRow("no memory beside the folders")
        << two << 1000 << 4 << 2 << 3 << quint64(0) << 1000 - 6 - 2 * perFolder - 3 * perStream;
    QTest::newRow("one core: no stream threads")
        << two << 1000 << 1 << 1 << 0 << folderThread(kMiB) << 1000 - 6 - perFolder;
}

void TestDecodeBudget::descriptorsAndMemoryAreSharedOut()
{
    QFETCH(quint64, memory);
    QFETCH(int, descriptors);
    QFETCH(int, cores);
    QFETCH(int, folderThreads);
    QFETCH(int, streamThreads);
    QFETCH(quint64, streamMemory);
    QFETCH(int, descriptorsLeft);
    const DecodeBudget::Shares shares = DecodeBudget(memory, descriptors, cores).share({kMiB, kMiB}, 6);
    QCOMPARE(shares.folderThreads, folderThreads);
    QCOMPARE(shares.streams.threads, streamThreads);
    QCOMPARE(shares.streams.memory, streamMemory);
    QCOMPARE(shares.descriptorsLeft, descriptorsLeft);
}

void TestDecodeBudget::blockThreadsFitTheirMemory_data()
{
    QTest::addColumn<QVector<quint64>>("blocks");
    QTest::addColumn<quint64>("dictionary");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<int>("threads");

    // A block of 4 MiB, its dictionary and buffers.
    const quint64 thread = 4 * kMiB + kMiB + Lzma2Blocks::kThreadBuffers;
    const QVector<quint64> four(4, 4 * kMiB);
    QTest::newRow("memory for all") << four << kMiB << 3 << 3 * thread << 3;
    // One byte under the need of three threads drops the count to 2, as only whole threads count.
    QTest::newRow("memory for two") << four << kMiB << 3 << 3 * thread - 1 << 2;
    QTest::newRow("memory for one") << four << kMiB << 3 << 2 * thread - 1 << 1;
    QTest::newRow("one a block") << QVector<quint64>(2, 4 * kMiB) << kMiB << 3 << 3 * thread << 2;
    // A dictionary larger than the block is filled only as far as the block.
    QTest::newRow("dictionary beyond the block") << four << 64 * kMiB << 2 << 2 * (9 * kMiB + kMiB) << 2;
    // Any thread may get the 4 MiB block, so all are counted at that size. Counted at 1 MiB, the
    // same memory would seem to hold three.
    QTest::newRow("the largest block counts") << QVector<quint64>{kMiB, 4 * kMiB, kMiB} << kMiB << 3 << 2 * thread << 2;
    // A single block leaves nothing to run side by side, so the answer is 0 rather than 1, though
    // the memory would hold three threads.
    QTest::newRow("one block") << QVector<quint64>{4 * kMiB} << kMiB << 3 << 3 * thread << 0;
    // One block a byte over kLargestBlock rules out block threads altogether, however much memory
    // there is and however small the other block.
    QTest::newRow("a block too large to hold")
        << QVector<quint64>{kMiB, Lzma2Blocks::kLargestBlock + 1} << kMiB << 2 << kBeyondAnyMachine << 0;
}

void TestDecodeBudget::blockThreadsFitTheirMemory()
{
    QFETCH(QVector<quint64>, blocks);
    QFETCH(quint64, dictionary);
    QFETCH(int, wanted);
    QFETCH(quint64, memory);
    QFETCH(int, threads);
    QCOMPARE(DecodeBudget::blockThreads(blocksOf(blocks), dictionary, wanted, memory), threads);
}

QTEST_GUILESS_MAIN(TestDecodeBudget)
#include "tst_decodebudget.moc"
