/*
 * Works out how many threads may decode at once from the memory, descriptors and cores left to the
 * process. share() serves the folder threads first and leaves the streams in blocks what remains.
 * Folders are counted largest first, so the plan holds whichever of them are decoded together. One
 * folder thread is granted even when the budget is too small for it.
 */
#include "decodebudget.h"

#include "platform/processresources.h"

#include <algorithm>
#include <functional>

DecodeBudget::DecodeBudget(quint64 memory, int descriptors, int cores, int descriptorLimit)
    : m_memory(memory)
    , m_descriptors(descriptors)
    , m_cores(qBound(1, cores, kMostThreads))
    , m_descriptorLimit(descriptorLimit)
{
}

DecodeBudget DecodeBudget::measure(int descriptorsOther)
{
    const int limit = Platform::openFileLimit();
    // A negative amount of memory is raised to 0 before the cast, which would turn it into a huge
    // budget.
    return DecodeBudget(quint64(qMax<qint64>(0, Platform::memoryLeft())),
                        limit - Platform::openDescriptorCount() - descriptorsOther, Platform::usableCores(), limit);
}

DecodeBudget::Shares DecodeBudget::share(const QVector<quint64> &workingMemory, int descriptorsKept) const
{
    Shares shares;
    const int usable = m_descriptors - descriptorsKept;
    // Near the limit, one thread; one descriptor stays for the caller's folders.
    shares.folderThreads = qBound(1, (usable - 1) / kFolderThreadDescriptors, folderThreads(workingMemory));
    // With 30 usable descriptors and seven a folder thread, (30 - 1) / 7 allows four threads and
    // leaves two spare.
    const int spare = usable - shares.folderThreads * kFolderThreadDescriptors;
    shares.streams.threads = qBound(0, (spare - 1) / Lzma2Blocks::kThreadDescriptors, m_cores - 1);
    QVector<quint64> largestFirst = workingMemory;
    std::sort(largestFirst.begin(), largestFirst.end(), std::greater<quint64>());
    // folderThreads is at least one even without folders, so it is held to the list's length
    // before the list is indexed.
    const quint64 held = folderMemory(largestFirst, qMin(shares.folderThreads, largestFirst.size()));
    shares.streams.memory = m_memory > held ? m_memory - held : 0;
    shares.descriptorsLeft = spare - shares.streams.threads * Lzma2Blocks::kThreadDescriptors;
    return shares;
}

int DecodeBudget::folderThreads(const QVector<quint64> &workingMemory) const
{
    // Any of them may be decoded together: count the largest.
    QVector<quint64> largestFirst = workingMemory;
    std::sort(largestFirst.begin(), largestFirst.end(), std::greater<quint64>());
    const int wanted = qMin(m_cores, largestFirst.size());
    int threads = 0;
    // With 1000 MiB and three folders of 400 MiB, two threads hold 864 MiB with their buffers and
    // a third would make 1296, so two it is.
    while (threads < wanted && folderMemory(largestFirst, threads + 1) <= m_memory)
        ++threads;
    return qMax(1, threads);
}

quint64 DecodeBudget::folderMemory(const QVector<quint64> &largestFirst, int threads) const
{
    // No sum can overflow: each part is at most the memory, and threads at most kMostThreads.
    quint64 held = 0;
    for (int i = 0; i < threads; ++i)
        held += qMin(largestFirst.at(i), m_memory) + kFolderThreadBuffers;
    return held;
}

int DecodeBudget::blockThreads(const QVector<Lzma2Block> &blocks, quint64 dictionary, int wanted, quint64 memory)
{
    quint64 largest = 0;
    for (const Lzma2Block &block : blocks)
        largest = qMax(largest, block.size);
    if (blocks.size() < 2 || largest > Lzma2Blocks::kLargestBlock)
        return 0;
    // Each thread its block and dictionary.
    const quint64 perThread = largest + qMin(dictionary, largest) + Lzma2Blocks::kThreadBuffers;
    int threads = qBound(0, wanted, blocks.size());
    // Ends at 0 when not even one block fits.
    while (threads > 0 && quint64(threads) * perThread > memory)
        --threads;
    return threads;
}
