#include "bcj2folder.h"

#include "lzma2blocks.h"
#include "lzmastream.h"
#include "sevenzipmethod.h"

#include "archive/boundedqueue.h"
#include "archive/workerthread.h"

#include <QtAlgorithms>
#include <QtEndian>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <new>

namespace {

// Decoded blocks and how many may wait: the main stream 8 MiB ahead of the
// reader, the call and jump streams, about a tenth of its size, 1 MiB each.
constexpr int kMainBlockSize = 1024 * 1024;
constexpr std::size_t kMainBlocksAhead = 8;
constexpr int kSideBlockSize = 256 * 1024;
constexpr std::size_t kSideBlocksAhead = 4;
constexpr qint64 kReadSize = 256 * 1024;

// Range coder of BCJ2: 11-bit probabilities moving by 1/32.
constexpr quint32 kTopValue = 1u << 24;
constexpr int kProbabilityBits = 11;
constexpr quint16 kProbabilityInit = (1u << kProbabilityBits) / 2;
constexpr int kMoveBits = 5;

constexpr quint64 kOnes = 0x0101010101010101ull;
constexpr quint64 kLows = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in each byte of the word that is zero, nothing elsewhere: no carry
// crosses a byte.
inline quint64 zeroBytes(quint64 word)
{
    return ~(((word & kLows) + kLows) | word | kLows);
}

// Where the first jump or call opcode in in[0, limit) ends: an E8 call, an
// E9 jump, or the 8x of a 0F 8x conditional jump (prev: the byte before
// in[0]); limit if none. Eight bytes at a time, each byte marked at once.
qint64 opcodeEnd(const uchar *in, qint64 limit, quint8 prev)
{
    qint64 i = 0;
    for (; i + 8 <= limit; i += 8) {
        quint64 word;
        std::memcpy(&word, in + i, sizeof word);
        word = qFromLittleEndian(word);
        const quint64 calls = zeroBytes((word ^ (0xE8 * kOnes)) & (0xFE * kOnes));
        const quint64 escapes = zeroBytes(word ^ (0x0F * kOnes));
        const quint64 conditions = zeroBytes((word & (0xF0 * kOnes)) ^ (0x80 * kOnes));
        // A 0F marks the byte after it, the one before in[i] the first.
        const quint64 afterEscape = (escapes << 8) | (prev == 0x0F ? 0x80u : 0u);
        const quint64 ends = calls | (afterEscape & conditions);
        if (ends != 0)
            return i + qCountTrailingZeroBits(ends) / 8;
        prev = in[i + 7];
    }
    for (; i < limit; ++i) {
        const quint8 byte = in[i];
        if ((byte & 0xFE) == 0xE8 || (prev == 0x0F && (byte & 0xF0) == 0x80))
            return i;
        prev = byte;
    }
    return limit;
}

bool isLzma(const SevenZipFolder::Coder &coder)
{
    return (coder.method == SevenZipMethod::kLzma || coder.method == SevenZipMethod::kLzma2) && coder.inStreams == 1
           && coder.outStreams == 1;
}

// BCJ2's coder, if the folder has exactly one and nothing but LZMA or
// LZMA2 coders beside it; else -1.
int bcj2Coder(const SevenZipFolder &folder)
{
    int bcj2 = -1;
    for (int i = 0; i < folder.coders.size(); ++i) {
        const SevenZipFolder::Coder &coder = folder.coders.at(i);
        if (coder.method == SevenZipMethod::kBcj2 && coder.inStreams == 4 && coder.outStreams == 1 && bcj2 < 0)
            bcj2 = i;
        else if (!isLzma(coder))
            return -1;
    }
    return bcj2;
}

// The packed stream an LZMA or LZMA2 coder reads, or -1.
int packedInputOf(const SevenZipFolder &folder, int coder)
{
    return folder.packedIndex(folder.firstInStream(coder));
}

// The LZMA or LZMA2 coder feeding BCJ2's in-stream, if it reads a packed stream; else -1.
int lzmaFeeding(const SevenZipFolder &folder, int in, int bcj2)
{
    const int coder = folder.coderFeeding(in);
    if (coder < 0 || coder == bcj2 || packedInputOf(folder, coder) < 0)
        return -1;
    return coder;
}

} // namespace

// Decodes one LZMA or LZMA2 coder's packed stream from the archive, through
// a file handle of its own, exactly to its declared size.
class LzmaInput
{
public:
    LzmaInput(const QString &archivePath, const SevenZipFolder &folder, int coder)
        : m_packed(archivePath, folder.packed.at(packedInputOf(folder, coder)).offset,
                   folder.packed.at(packedInputOf(folder, coder)).size)
        , m_left(folder.unpackSizes.at(folder.firstOutStream(coder)))
        , m_lzma(folder.coders.at(coder), m_left)
        , m_error(m_packed.errorString())
    {
        if (m_error.isEmpty())
            m_error = m_lzma.errorString();
    }

    QString errorString() const { return m_error; }

    // Up to size bytes: the count, 0 at the declared end, -1 on failure.
    qint64 decode(char *data, qint64 size)
    {
        if (!m_error.isEmpty())
            return -1;
        size = qint64(qMin(quint64(size), m_left));
        qint64 produced = 0;
        while (produced < size) {
            if (m_lzma.inputLeft() == 0 && m_packed.left() > 0 && !refill())
                return -1;
            std::size_t count = 0;
            const lzma_ret status = m_lzma.decode(data + produced, std::size_t(size - produced), &count);
            produced += qint64(count);
            if (status == LZMA_STREAM_END)
                break;
            if (status != LZMA_OK)
                return fail(QStringLiteral("LZMA data corrupt or cut short (%1)").arg(int(status)));
        }
        m_left -= quint64(produced);
        if (produced < size)
            return fail(QStringLiteral("LZMA stream ends before its size"));
        return produced;
    }

private:
    bool refill()
    {
        const uchar *data = nullptr;
        const qint64 count = m_packed.next(&data, kReadSize);
        if (count < 0) {
            m_error = m_packed.errorString();
            return false;
        }
        m_lzma.setInput(data, std::size_t(count));
        return true;
    }

    qint64 fail(const QString &error)
    {
        m_error = error;
        return -1;
    }

    PackedStream m_packed;
    quint64 m_left;
    LzmaStream m_lzma;
    QString m_error;
};
// An LZMA or LZMA2 stream decoded on a thread of its own, a bounded number
// of blocks ahead of its reader. Blocks go round: a fresh one each time would
// be mapped and unmapped.
class DecodedQueue : public DecodedBlocks
{
public:
    DecodedQueue(std::unique_ptr<LzmaInput> input, int blockSize, std::size_t ahead)
        : m_input(std::move(input))
        , m_blockSize(blockSize)
        , m_blocks(ahead)
        , m_free(ahead + kBlocksHeld)
    {
        // Allocated once filled: a folder that ends early never holds them all.
        for (std::size_t i = 0; i < ahead + kBlocksHeld; ++i)
            m_free.push(QByteArray());
        // Without its thread the stream ends at once, failed, with the reason.
        if (!m_thread.start([this] { run(); }, &m_error))
            m_blocks.close();
    }
    ~DecodedQueue() override
    {
        m_stop = true;
        m_blocks.close();
        m_free.close();
        m_thread.join();
    }
    DecodedQueue(const DecodedQueue &) = delete;
    DecodedQueue &operator=(const DecodedQueue &) = delete;

    bool next(QByteArray *block) override
    {
        if (!block->isNull())
            m_free.push(std::move(*block));
        std::optional<QByteArray> taken = m_blocks.take();
        *block = taken ? std::move(*taken) : QByteArray();
        return taken.has_value();
    }

    QString error() const override { return m_error; }

private:
    // The decoding thread's block and the reader's, beside those queued.
    static constexpr std::size_t kBlocksHeld = 2;

    void run()
    {
        // A block that cannot be had fails the folder, not the process.
        try {
            decodeAll();
        } catch (const std::bad_alloc &) {
            m_error = QStringLiteral("out of memory");
        }
        m_blocks.close();
    }

    void decodeAll()
    {
        for (;;) {
            std::optional<QByteArray> block = m_free.take();
            if (!block)
                return;
            block->resize(m_blockSize);
            const qint64 count = m_stop ? 0 : m_input->decode(block->data(), block->size());
            if (count <= 0) {
                m_error = m_input->errorString();
                return;
            }
            block->resize(int(count));
            if (!m_blocks.push(std::move(*block)))
                return;
        }
    }

    const std::unique_ptr<LzmaInput> m_input;
    const int m_blockSize;
    std::atomic<bool> m_stop{false};
    // Written by the thread before it closes m_blocks, read after.
    QString m_error;
    BoundedQueue<QByteArray> m_blocks;
    BoundedQueue<QByteArray> m_free;
    WorkerThread m_thread; // last: starts once the rest is built
};

bool Bcj2Folder::supports(const SevenZipFolder &folder)
{
    // BCJ2 as the last coder of the chain, its first three in-streams fed
    // by one LZMA or LZMA2 coder each, those coders' inputs and BCJ2's fourth packed.
    if (folder.coders.size() != 4 || folder.packed.size() != 4 || folder.bindPairs.size() != 3)
        return false;
    const int bcj2 = bcj2Coder(folder);
    if (bcj2 < 0 || folder.firstOutStream(bcj2) != folder.mainOut
        || folder.unpackSizes.size() != folder.firstOutStream(folder.coders.size()))
        return false;
    const int base = folder.firstInStream(bcj2);
    for (int stream = 0; stream < 3; ++stream) {
        if (lzmaFeeding(folder, base + stream, bcj2) < 0)
            return false;
    }
    return folder.packedIndex(base + 3) >= 0;
}

Bcj2Folder::Bcj2Folder(const QString &archivePath, const SevenZipFolder &folder, const BlockShare &mainShare)
    : m_outSize(folder.decodedSize())
{
    if (!supports(folder)) {
        fail(QStringLiteral("not a BCJ2 folder"));
        return;
    }
    const int bcj2 = bcj2Coder(folder);
    const int base = folder.firstInStream(bcj2);
    const SevenZipFolder::Packed &rc = folder.packed.at(folder.packedIndex(base + 3));
    m_rc = std::make_unique<PackedStream>(archivePath, rc.offset, rc.size);
    if (!m_rc->errorString().isEmpty()) {
        fail(m_rc->errorString());
        return;
    }
    for (quint16 &probability : m_probs)
        probability = kProbabilityInit;
    auto queue = [&](int stream, int blockSize, std::size_t ahead) -> std::unique_ptr<DecodedBlocks> {
        const int coder = lzmaFeeding(folder, base + stream, bcj2);
        return std::make_unique<DecodedQueue>(std::make_unique<LzmaInput>(archivePath, folder, coder), blockSize,
                                              ahead);
    };
    if (auto blocks = Lzma2Blocks::open(archivePath, folder, lzmaFeeding(folder, base, bcj2), mainShare)) {
        m_mainThreads = blocks->threads();
        m_main = std::move(blocks);
    } else {
        m_main = queue(0, kMainBlockSize, kMainBlocksAhead);
    }
    m_call.queue = queue(1, kSideBlockSize, kSideBlocksAhead);
    m_jump.queue = queue(2, kSideBlockSize, kSideBlocksAhead);
}

Bcj2Folder::~Bcj2Folder() = default;

void Bcj2Folder::startFile(qint64 size)
{
    m_fileLeft = size;
}

qint64 Bcj2Folder::read(char *data, qint64 size)
{
    if (m_failed || (!m_begun && !begin()))
        return -1;
    size = qMin(size, m_fileLeft);
    if (size <= 0)
        return 0;
    const qint64 count = convert(reinterpret_cast<uchar *>(data), size);
    if (count == 0)
        fail(QStringLiteral("files larger than their folder"));
    if (count <= 0)
        return -1;
    m_fileLeft -= count;
    return count;
}

QString Bcj2Folder::errorString() const
{
    return m_error;
}

bool Bcj2Folder::begin()
{
    m_begun = true;
    m_range = 0xFFFFFFFFu;
    for (int i = 0; i < 5; ++i) {
        quint8 byte = 0;
        if (!rcByte(&byte))
            return false;
        m_code = (m_code << 8) | byte;
    }
    return true;
}

qint64 Bcj2Folder::convert(uchar *out, qint64 size)
{
    qint64 done = 0;
    while (done < size && m_outPos < m_outSize) {
        if (m_pending > 0) {
            out[done++] = m_operand[4 - m_pending--];
            ++m_outPos;
            continue;
        }
        if (m_blockAt == m_block.size()) {
            if (!nextBlock())
                return -1;
            continue;
        }
        // Bytes go through as they are up to the next jump or call opcode.
        const uchar *in = reinterpret_cast<const uchar *>(m_block.constData()) + m_blockAt;
        const qint64 limit = qMin(qMin(qint64(m_block.size() - m_blockAt), size - done), qint64(m_outSize - m_outPos));
        const qint64 end = opcodeEnd(in, limit, m_prev);
        const qint64 i = end < limit ? end + 1 : limit;
        std::memcpy(out + done, in, std::size_t(i));
        const bool opcode = end < limit;
        const quint8 prev = in[i - 1];
        const quint8 before = i > 1 ? in[i - 2] : m_prev;
        m_blockAt += int(i);
        m_outPos += quint64(i);
        done += i;
        m_prev = prev;
        if (opcode && m_outPos < m_outSize && !convertJump(prev, before))
            return -1;
    }
    return done;
}

bool Bcj2Folder::nextBlock()
{
    m_blockAt = 0;
    if (m_main->next(&m_block))
        return true;
    const QString error = m_main->error();
    return fail(error.isEmpty() ? QStringLiteral("main stream ends before its folder") : error);
}

bool Bcj2Folder::takeOperand(SideStream *side, const QString &endText, uchar *operand)
{
    for (int i = 0; i < 4; ++i) {
        if (side->at == side->block.size()) {
            side->at = 0;
            if (!side->queue->next(&side->block)) {
                const QString error = side->queue->error();
                return fail(error.isEmpty() ? endText : error);
            }
        }
        operand[i] = uchar(side->block.at(side->at++));
    }
    return true;
}

bool Bcj2Folder::convertJump(quint8 opcode, quint8 context)
{
    quint16 &probability = opcode == 0xE8 ? m_probs[context] : m_probs[opcode == 0xE9 ? 256 : 257];
    const quint32 bound = (m_range >> kProbabilityBits) * probability;
    if (m_code < bound) {
        // Left as it was.
        m_range = bound;
        probability += ((1u << kProbabilityBits) - probability) >> kMoveBits;
        return normalize();
    }
    m_range -= bound;
    m_code -= bound;
    probability -= probability >> kMoveBits;
    if (!normalize())
        return false;
    // The absolute target, big-endian, back to relative little-endian.
    uchar source[4];
    if (opcode == 0xE8 ? !takeOperand(&m_call, QStringLiteral("call stream ends early"), source)
                       : !takeOperand(&m_jump, QStringLiteral("jump stream ends early"), source))
        return false;
    const quint32 target = quint32(source[0]) << 24 | quint32(source[1]) << 16 | quint32(source[2]) << 8 | source[3];
    const quint32 relative = target - quint32(m_outPos + 4);
    for (int i = 0; i < 4; ++i)
        m_operand[i] = quint8(relative >> (8 * i));
    m_pending = 4;
    m_prev = quint8(relative >> 24);
    return true;
}

bool Bcj2Folder::normalize()
{
    if (m_range >= kTopValue)
        return true;
    quint8 byte = 0;
    if (!rcByte(&byte))
        return false;
    m_range <<= 8;
    m_code = (m_code << 8) | byte;
    return true;
}

bool Bcj2Folder::rcByte(quint8 *byte)
{
    if (m_rcAt == m_rcEnd) {
        const qint64 count = m_rc->next(&m_rcAt, kReadSize);
        if (count <= 0)
            return fail(count == 0 ? QStringLiteral("range coder stream ends early") : m_rc->errorString());
        m_rcEnd = m_rcAt + count;
    }
    *byte = *m_rcAt++;
    return true;
}

bool Bcj2Folder::fail(const QString &error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
    return false;
}
