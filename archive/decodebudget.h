#pragma once

#include "bcj2folder.h"
#include "lzma2blocks.h"

#include <QVector>

// What decoding one installation's payload may take of the process: memory,
// descriptors and cores, read once. How they are shared out between folder
// threads, stream threads and LZMA2 blocks is decided here alone, from what
// each decoder says one of its threads holds.
class DecodeBudget
{
public:
    // A folder thread's descriptors at most at once: the archive's reader, a
    // staged file and its batch's folder, and a BCJ2 folder's packed streams.
    static constexpr int kFolderThreadDescriptors = 3 + Bcj2Folder::kPackedStreams;
    // A folder thread's memory beside its folder's working memory:
    // libarchive's buffers, ours and the staged file's.
    static constexpr quint64 kFolderThreadBuffers = 32 * 1024 * 1024;
    // Decoding threads at most, whatever the number of cores: each brings up
    // to four more (a hashing writer, a BCJ2 folder's three streams).
    static constexpr int kMostThreads = 16;

    // The share of an installation's decoding.
    struct Shares
    {
        int folderThreads = 1;
        // Shared by LZMA2 streams in blocks, beside their folder's own thread.
        BlockShare streams{0, 0, nullptr};
        // Beyond the decoders' and those the caller keeps for itself.
        int descriptorsLeft = 0;
    };

    // memory: bytes; descriptors: those the decoding may open, of
    // descriptorLimit the process may hold; cores: at least one.
    DecodeBudget(quint64 memory, int descriptors, int cores, int descriptorLimit = 0);
    // The process as it stands, less descriptorsOther left to the rest of it.
    static DecodeBudget measure(int descriptorsOther);

    quint64 memory() const { return m_memory; }
    int descriptors() const { return m_descriptors; }
    int cores() const { return m_cores; }
    int descriptorLimit() const { return m_descriptorLimit; }

    // Folders whose decoding holds the given working memory each, while the
    // caller keeps descriptorsKept descriptors: folder threads one a core as
    // far as memory holds the largest folders at once and the descriptors
    // allow, always one; stream threads with the memory and descriptors left.
    Shares share(const QVector<quint64> &workingMemory, int descriptorsKept) const;
    // Folder threads that memory and cores alone allow, always one.
    int folderThreads(const QVector<quint64> &workingMemory) const;

    // Block threads that fit in memory bytes, blocks in flight and their
    // dictionaries counted; at most wanted and one a block.
    static int blockThreads(const QVector<Lzma2Block> &blocks, quint64 dictionary, int wanted, quint64 memory);

private:
    // What threads folder threads hold for the largest of those folders.
    quint64 folderMemory(const QVector<quint64> &largestFirst, int threads) const;

    quint64 m_memory;
    int m_descriptors;
    int m_cores;
    int m_descriptorLimit;
};
