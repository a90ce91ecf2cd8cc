#pragma once

#include "decodedblocks.h"
#include "sevenzipfolder.h"

#include "core/workerthread.h"

#include <QVector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class LzmaStream;

// One block of an LZMA2 stream: a chunk that resets the dictionary and the
// chunks up to the next such one, decodable without the rest.
struct Lzma2Block
{
    quint64 offset = 0; // in the packed stream
    quint64 packedSize = 0;
    quint64 size = 0; // decoded
};

// The blocks of an LZMA2 stream, from its chunk headers alone: empty unless
// the headers are sound and their sizes add up to unpackedSize.
QVector<Lzma2Block> findLzma2Blocks(const uchar *data, quint64 size, quint64 unpackedSize);

// The independent blocks of one LZMA2 coder's stream decoded at once, each
// whole on a thread of its own, handed to the reader in order. The block at
// the reader's turn is handed in pieces as its thread decodes them, so that
// the reader starts before the block is whole. Blocks in flight, decoding,
// done and the reader's, are at most as many as the threads: one more would
// keep every thread busy while the reader converts its block, at the cost of
// another block's memory.
class Lzma2Blocks : public DecodedBlocks
{
public:
    // The coder's stream decoded on up to threads threads, or null when it
    // is better decoded as it comes: fewer than two blocks, or free memory
    // holding fewer than two threads with their blocks.
    static std::unique_ptr<Lzma2Blocks> open(const QString &archivePath, const SevenZipFolder &folder, int coder,
                                             int threads);
    // Threads that fit in available bytes of memory, blocks in flight and
    // their dictionaries counted; at most wanted and one a block.
    static int threadsFitting(const QVector<Lzma2Block> &blocks, quint64 dictionary, int wanted, quint64 available);

    Lzma2Blocks(const QString &archivePath, const SevenZipFolder::Coder &coder, quint64 streamOffset,
                QVector<Lzma2Block> blocks, int threads);
    // Stops the threads and waits for them.
    ~Lzma2Blocks() override;
    Lzma2Blocks(const Lzma2Blocks &) = delete;
    Lzma2Blocks &operator=(const Lzma2Blocks &) = delete;

    bool next(QByteArray *block) override;
    QString error() const override;
    // Threads decoding, those that could be started.
    int threads() const { return int(m_threads.size()); }

private:
    struct Result
    {
        QByteArray data;           // the whole block's room, from its thread's start
        std::size_t produced = 0;  // decoded so far: the reader may take this much
        QString error;
        bool done = false;
    };

    void run();
    QString decode(std::size_t index, LzmaStream &lzma, char *out);
    // Makes produced bytes of block index the reader's.
    void publish(std::size_t index, std::size_t produced);

    const QString m_archivePath;
    const SevenZipFolder::Coder m_coder;
    const quint64 m_streamOffset;
    const QVector<Lzma2Block> m_blocks;
    const std::size_t m_inFlightMost;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Result> m_results;
    std::vector<QByteArray> m_free; // blocks given back, to be filled again
    std::size_t m_nextToDecode = 0;
    std::size_t m_end; // blocks past a failed one are not decoded
    std::size_t m_nextToHand = 0;
    std::size_t m_handedOfNext = 0; // bytes of that block already handed
    std::size_t m_inFlight = 0; // claimed and not yet given back
    bool m_stop = false;
    QString m_error;

    std::vector<std::unique_ptr<WorkerThread>> m_threads; // last: start once the rest is built
};
