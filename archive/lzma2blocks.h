#pragma once

#include "decodedblocks.h"
#include "sevenzipfolder.h"

#include "archive/workerthread.h"

#include <QVector>

#include <atomic>
#include <condition_variable>
#include <limits>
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
// the headers are sound, their sizes add up to unpackedSize and there are at
// most mostBlocks of them (the scan stops there).
QVector<Lzma2Block> findLzma2Blocks(const uchar *data, quint64 size, quint64 unpackedSize,
                                    int mostBlocks = std::numeric_limits<int>::max());

// What one LZMA2 stream in blocks may take: up to threads threads, whose
// blocks and dictionaries hold at most memory bytes; cancelled, when given,
// stops them as the installation's cancellation does.
struct BlockShare
{
    int threads = 1;
    quint64 memory = 0;
    const std::atomic<bool> *cancelled = nullptr;
};

// The independent blocks of one LZMA2 coder's stream decoded at once, each
// whole on a thread of its own, handed to the reader in order. The block at
// the reader's turn is handed in pieces as its thread decodes them, so that
// the reader starts before the block is whole. Blocks in flight, decoding,
// done and the reader's, are at most as many as the threads: one more would
// keep every thread busy while the reader converts its block, at the cost of
// another block's memory.
//
// A thread decodes at most kStep bytes between two looks at the stop flag
// and the cancellation: stopping waits for one step a thread, whatever the
// blocks' size.
class Lzma2Blocks : public DecodedBlocks
{
public:
    // Bytes a thread decodes between two looks at whether to stop.
    static constexpr std::size_t kStep = 1024 * 1024;
    // A block is held whole in a QByteArray; larger ones are decoded as they come.
    static constexpr quint64 kLargestBlock = 1024 * 1024 * 1024;
    // Each block costs a mapping and a decoder restart: a stream whose blocks
    // are smaller than this on average is decoded as one, in time that
    // follows its size whatever its chunk headers say.
    static constexpr quint64 kLeastAverageBlock = 256 * 1024;
    // What a decoding thread holds beside its block and dictionary.
    static constexpr quint64 kThreadBuffers = 1024 * 1024;
    // A decoding thread's descriptor: its block's packed stream.
    static constexpr int kThreadDescriptors = 1;

    // The coder's stream decoded on up to share.threads threads, or null
    // when it is better decoded as it comes: fewer than two blocks, blocks
    // too small to be worth a thread, or share.memory holding fewer than two
    // threads with their blocks.
    static std::unique_ptr<Lzma2Blocks> open(const QString &archivePath, const SevenZipFolder &folder, int coder,
                                             const BlockShare &share);
    // Blocks a stream of that size may have to be decoded in blocks.
    static int mostBlocks(quint64 unpackedSize);

    // cancelled: as in BlockShare.
    Lzma2Blocks(const QString &archivePath, const SevenZipFolder::Coder &coder, quint64 streamOffset,
                QVector<Lzma2Block> blocks, int threads, const std::atomic<bool> *cancelled = nullptr);
    // Stops the threads and waits for them: a step each.
    ~Lzma2Blocks() override;
    Lzma2Blocks(const Lzma2Blocks &) = delete;
    Lzma2Blocks &operator=(const Lzma2Blocks &) = delete;

    bool next(QByteArray *block) override;
    QString error() const override;
    // Threads decoding, those that could be started.
    int threads() const { return int(m_threads.size()); }
    // Stops the threads and waits for them; the reader gets nothing more.
    void stop();
    // Bytes the threads have decoded so far, all blocks together.
    quint64 decoded() const { return m_decoded; }

private:
    struct Result
    {
        QByteArray data;          // the whole block's room, from its thread's start
        std::size_t produced = 0; // decoded so far: the reader may take this much
        QString error;
        bool done = false;
    };

    void run();
    bool stopping() const;
    QString decode(std::size_t index, LzmaStream &lzma, char *out);
    // Makes produced bytes of block index the reader's.
    void publish(std::size_t index, std::size_t produced);

    const QString m_archivePath;
    const SevenZipFolder::Coder m_coder;
    const quint64 m_streamOffset;
    const QVector<Lzma2Block> m_blocks;
    const std::size_t m_inFlightMost;
    const std::atomic<bool> *const m_cancelled;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Result> m_results;
    std::vector<QByteArray> m_free; // blocks given back, to be filled again
    std::size_t m_nextToDecode = 0;
    std::size_t m_end; // blocks past a failed one are not decoded
    std::size_t m_nextToHand = 0;
    std::size_t m_handedOfNext = 0; // bytes of that block already handed
    std::size_t m_inFlight = 0;     // claimed and not yet given back
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_decoded{0};
    QString m_error;

    std::vector<std::unique_ptr<WorkerThread>> m_threads; // last: start once the rest is built
};
