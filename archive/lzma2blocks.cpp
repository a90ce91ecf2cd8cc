/*
 * Decodes one LZMA2 stream on several threads by cutting it where the dictionary is reset, while
 * one reader still gets the output in stream order. A walk over the chunk headers finds the cuts
 * without decoding anything, and open() returns null when threads would not pay, so its caller
 * must be ready to decode the stream whole. Workers claim blocks in order, decode them outside the
 * mutex and report progress in m_results, from which next() hands on pieces. The mutex guards that
 * shared progress, and one condition variable wakes both sides: workers when the reader finishes a
 * block, the reader when output grows.
 */
#include "lzma2blocks.h"

#include "decodebudget.h"
#include "lzmastream.h"
#include "packedstream.h"
#include "sevenzipmethod.h"

#include "archive/cputally.h"

#include <limits>
#include <new>

namespace {

constexpr qint64 kReadSize = 256 * 1024;
// A shorter stream is decoded in moments as it comes: not worth a look for blocks.
constexpr quint64 kLeastBlocked = 2 * 1024 * 1024;

// LZMA2 control bytes: 0 ends the stream; 1 and 2 an uncompressed chunk, 1
// resetting the dictionary; from 0x80 an LZMA chunk, from 0xC0 with new
// properties, from 0xE0 resetting the dictionary too.
constexpr uchar kEnd = 0x00;
constexpr uchar kUncompressedReset = 0x01;
constexpr uchar kUncompressed = 0x02;
constexpr uchar kLzma = 0x80;
constexpr uchar kLzmaProperties = 0xC0;
constexpr uchar kLzmaReset = 0xE0;

// The block at the reader's turn is handed on in pieces of at least an
// eighth of it: the reader starts early and wakes a few times a block.
constexpr std::size_t kPiecesPerBlock = 8;

// Appended to a block's chunks so that liblzma confirms it ends there.
constexpr uchar kEndMarker[1] = {kEnd};

quint64 bigEndian16(const uchar *at)
{
    return quint64(at[0]) << 8 | at[1];
}

} // namespace

// An empty list means the stream cannot be split as asked: a malformed or truncated chunk, no
// reset at the start, too many blocks, or a total other than unpackedSize.
QVector<Lzma2Block> findLzma2Blocks(const uchar *data, quint64 size, quint64 unpackedSize, int mostBlocks)
{
    QVector<Lzma2Block> blocks;
    quint64 at = 0;
    quint64 total = 0;
    while (at < size && data[at] != kEnd) {
        const uchar control = data[at];
        quint64 header = 3;
        quint64 unpacked = 0;
        quint64 packed = 0;
        if (control == kUncompressedReset || control == kUncompressed) {
            if (size - at < header)
                return {};
            // Sizes are stored less one, so the bytes 0x00 0xFF mean 256 and a chunk is never
            // empty.
            unpacked = bigEndian16(data + at + 1) + 1;
            packed = unpacked;
        } else if (control >= kLzma) {
            header = control >= kLzmaProperties ? 6 : 5;
            if (size - at < header)
                return {};
            // The low five control bits are the top of the size: control 0xE1 with bytes 0x00 0xFF
            // gives (0x10000 | 0xFF) + 1 = 65792.
            unpacked = (quint64(control & 0x1F) << 16 | bigEndian16(data + at + 1)) + 1;
            packed = bigEndian16(data + at + 3) + 1;
        } else {
            return {};
        }
        // A chunk that resets the dictionary needs no earlier output, so a decoder can start
        // there. Other chunks belong to the block before them, and without one the stream is
        // refused.
        if (control == kUncompressedReset || control >= kLzmaReset) {
            if (blocks.size() >= mostBlocks)
                return {};
            blocks.append(Lzma2Block{at, 0, 0});
        } else if (blocks.isEmpty())
            return {};
        // The header is known to fit by now, so this subtraction cannot wrap; adding to at first
        // could.
        if (size - at - header < packed)
            return {};
        at += header + packed;
        total += unpacked;
        blocks.last().packedSize = at - blocks.last().offset;
        blocks.last().size += unpacked;
    }
    if (total != unpackedSize)
        return {};
    return blocks;
}

std::unique_ptr<Lzma2Blocks> Lzma2Blocks::open(const QString &archivePath, const SevenZipFolder &folder, int coder,
                                               const BlockShare &share)
{
    const SevenZipFolder::Coder &lzma2 = folder.coders.at(coder);
    const int packedIndex = folder.packedIndex(folder.firstInStream(coder));
    const quint64 unpackedSize = folder.unpackSizes.value(folder.firstOutStream(coder));
    if (share.threads < 2 || lzma2.method != SevenZipMethod::kLzma2 || packedIndex < 0 || unpackedSize < kLeastBlocked)
        return nullptr;
    const SevenZipFolder::Packed &packed = folder.packed.at(packedIndex);
    QVector<Lzma2Block> blocks;
    {
        // The blocks keep offsets and sizes, not pointers into data, so this stream may close
        // before the workers open their own.
        PackedStream stream(archivePath, packed.offset, packed.size);
        const uchar *data = nullptr;
        const qint64 count = stream.next(&data, qint64(qMin<quint64>(packed.size, std::numeric_limits<qint64>::max())));
        if (count > 0)
            blocks = findLzma2Blocks(data, quint64(count), unpackedSize, mostBlocks(unpackedSize));
    }
    const int threads = DecodeBudget::blockThreads(blocks, lzma2.modelSize(), share.threads, share.memory);
    if (threads < 2)
        return nullptr;
    // Fewer threads may start than were asked for. If fewer than two did, the decoder is dropped
    // on return and its destructor joins the one that runs.
    auto decoder =
        std::make_unique<Lzma2Blocks>(archivePath, lzma2, packed.offset, std::move(blocks), threads, share.cancelled);
    // With one thread the blocks would come no sooner than as one stream.
    return decoder->threads() >= 2 ? std::move(decoder) : nullptr;
}

int Lzma2Blocks::mostBlocks(quint64 unpackedSize)
{
    return int(qMin<quint64>(unpackedSize / kLeastAverageBlock, std::numeric_limits<int>::max()));
}

Lzma2Blocks::Lzma2Blocks(const QString &archivePath, const SevenZipFolder::Coder &coder, quint64 streamOffset,
                         QVector<Lzma2Block> blocks, int threads, const std::atomic<bool> *cancelled)
    : m_archivePath(archivePath)
    , m_coder(coder)
    , m_streamOffset(streamOffset)
    , m_blocks(std::move(blocks))
    , m_inFlightMost(std::size_t(qMax(1, threads)))
    , m_cancelled(cancelled)
    , m_results(std::size_t(m_blocks.size()))
    , m_end(std::size_t(m_blocks.size()))
{
    QString error;
    for (int i = 0; i < threads; ++i) {
        auto thread = std::make_unique<WorkerThread>();
        // The thread may enter run() at once, so the results and m_end have to be set by the
        // initialisers above.
        if (!thread->start([this] { run(); }, &error))
            break;
        m_threads.push_back(std::move(thread));
    }
    // Without a thread the stream ends at once, failed, with the reason.
    if (m_threads.empty()) {
        m_error = error;
        m_end = 0;
    }
}

Lzma2Blocks::~Lzma2Blocks()
{
    stop();
}

void Lzma2Blocks::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_end = qMin(m_end, m_nextToHand);
        if (m_error.isEmpty())
            m_error = QStringLiteral("decoding stopped");
        m_changed.notify_all();
    }
    // Joined with the mutex released, since a worker needs it to post its last result before it
    // can leave.
    for (const auto &thread : m_threads)
        thread->join();
}

bool Lzma2Blocks::stopping() const
{
    return m_stop || (m_cancelled && *m_cancelled);
}

// The reader's pieces point into the block's room, which stays in its
// result until the reader asks past the block's end.
bool Lzma2Blocks::next(QByteArray *block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *block = QByteArray();
    for (;;) {
        // False means both the end and a failure; error() is empty after a normal end.
        if (m_nextToHand >= m_end || !m_error.isEmpty())
            return false;
        Result &result = m_results[m_nextToHand];
        m_changed.wait(lock, [&] { return result.done || result.produced > m_handedOfNext; });
        // Checked before the output, so bytes of a failed block not yet handed on are withheld,
        // though earlier pieces may already be with the reader.
        if (!result.error.isEmpty()) {
            m_error = result.error;
            return false;
        }
        if (result.produced > m_handedOfNext) {
            *block = QByteArray::fromRawData(result.data.constData() + m_handedOfNext,
                                             int(result.produced - m_handedOfNext));
            m_handedOfNext = result.produced;
            return true;
        }
        // The block is used up: its room goes to a later block, which ends the life of the pieces
        // that pointed into it.
        m_free.push_back(std::move(result.data));
        --m_inFlight;
        ++m_nextToHand;
        m_handedOfNext = 0;
        m_changed.notify_all();
    }
}

QString Lzma2Blocks::error() const
{
    return m_error;
}

void Lzma2Blocks::run()
{
    // One decoder a thread, restarted for each block: its dictionary is
    // allocated once.
    std::unique_ptr<LzmaStream> lzma;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A block stays in flight until the reader is past it, not just until it is decoded. With
        // a limit of 4, blocks 0 to 3 fill it and block 4 waits for the reader to finish block 0.
        m_changed.wait(lock, [this] { return m_stop || m_nextToDecode >= m_end || m_inFlight < m_inFlightMost; });
        if (m_stop || m_nextToDecode >= m_end)
            return;
        // Claiming in stream order keeps the reader's block among those in flight; otherwise later
        // blocks could use up the limit while the reader waits for one nobody may claim.
        const std::size_t index = m_nextToDecode++;
        ++m_inFlight;
        QByteArray data;
        if (!m_free.empty()) {
            data = std::move(m_free.back());
            m_free.pop_back();
        }
        lock.unlock();
        QString error;
        // A block that cannot be had fails the stream there, not the process.
        try {
            const CpuTally::Scope tally(CpuTally::Kind::Block, CpuTally::currentFolder());
            const Lzma2Block &block = m_blocks.at(int(index));
            data.resize(int(block.size));
            // Taken before the move below, which hands over the same buffer, so the pointer stays
            // good. The result must own the room before decoding, because next() reads from it
            // while the block is unfinished.
            char *out = data.data();
            lock.lock();
            m_results[index].data = std::move(data);
            lock.unlock();
            if (lzma)
                lzma->restart(m_coder, block.size);
            else
                lzma = std::make_unique<LzmaStream>(m_coder, block.size);
            error = decode(index, *lzma, out);
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("out of memory");
        }
        lock.lock();
        Result &result = m_results[index];
        if (error.isEmpty())
            result.produced = std::size_t(result.data.size());
        // The end is cut to index + 1, not index, so the reader still reaches this error: if block
        // 5 fails, 0 to 4 are handed on first.
        result.error = error;
        result.done = true;
        // The reader stops at the first failed block: none after it is needed.
        if (!error.isEmpty())
            m_end = qMin(m_end, index + 1);
        m_changed.notify_all();
    }
}

void Lzma2Blocks::publish(std::size_t index, std::size_t produced)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_results[index].produced = produced;
    // Progress on a later block needs no wake-up: next() looks at the count before it sleeps.
    if (index == m_nextToHand)
        m_changed.notify_all();
}

QString Lzma2Blocks::decode(std::size_t index, LzmaStream &lzma, char *out)
{
    const Lzma2Block &block = m_blocks.at(int(index));
    PackedStream packed(m_archivePath, m_streamOffset + block.offset, block.packedSize);
    if (!packed.errorString().isEmpty())
        return packed.errorString();
    if (!lzma.errorString().isEmpty())
        return lzma.errorString();
    const std::size_t leastPiece = std::size_t(block.size) / kPiecesPerBlock;
    std::size_t produced = 0;
    std::size_t published = 0;
    bool endFed = false;
    for (;;) {
        // New input is given only when the old is used up. After the last packed byte comes the
        // end marker, once; a decoder that wants still more has not ended with the block.
        if (lzma.inputLeft() == 0) {
            const uchar *input = kEndMarker;
            qint64 count = 1;
            if (packed.left() > 0)
                count = packed.next(&input, kReadSize);
            else if (endFed)
                return QStringLiteral("LZMA2 block does not end with its chunks");
            else
                endFed = true;
            if (count < 0)
                return packed.errorString();
            lzma.setInput(input, std::size_t(count));
        }
        if (stopping())
            return QStringLiteral("decoding stopped");
        std::size_t count = 0;
        // Room shrinks to 0 as the block fills, so output cannot pass the buffer; the end marker
        // can still be read then, as it yields no bytes.
        const std::size_t room = qMin(std::size_t(block.size) - produced, kStep);
        const lzma_ret status = lzma.decode(out + produced, room, &count);
        produced += count;
        m_decoded += count;
        // The final piece is not published here but by run(), after the checks below have passed.
        // A 16 MB block goes out in pieces of at least 2 MB until then.
        if (produced - published >= leastPiece && status == LZMA_OK) {
            publish(index, produced);
            published = produced;
        }
        if (status == LZMA_STREAM_END)
            break;
        if (status != LZMA_OK)
            return QStringLiteral("LZMA data corrupt or cut short (%1)").arg(int(status));
    }
    // The stream must end at the appended marker, with no input over and exactly the promised
    // size; an end met earlier lies inside the block's own data.
    if (!endFed || lzma.inputLeft() != 0 || produced != block.size)
        return QStringLiteral("LZMA2 block differs from its chunk headers");
    return {};
}
