#include "bcj2folder.h"

#include "core/boundedqueue.h"
#include "core/workerthread.h"

#include <lzma.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <new>

namespace {

constexpr quint64 kLzma = 0x030101;
constexpr quint64 kLzma2 = 0x21;
constexpr quint64 kBcj2 = 0x0303011B;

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

// One LZMA or LZMA2 coder and the packed stream it reads.
struct CodedStream
{
    quint64 method = 0;
    QByteArray properties;
    quint64 offset = 0;
    quint64 packedSize = 0;
    quint64 size = 0; // decoded
};

struct Layout
{
    CodedStream main;
    CodedStream call;
    CodedStream jump;
    quint64 rcOffset = 0;
    quint64 rcSize = 0;
};

// Reads a folder strictly: BCJ2 as the last coder of the chain, its first
// three in-streams fed by one LZMA or LZMA2 coder each, those coders' inputs
// and BCJ2's fourth packed.
std::optional<Layout> layoutOf(const SevenZipHeader::Folder &folder)
{
    if (folder.coders.size() != 4 || folder.packedInStreams.size() != 4 || folder.bindPairs.size() != 3)
        return std::nullopt;
    QVector<int> firstIn;
    QVector<int> firstOut;
    int bcj2 = -1;
    int in = 0;
    int out = 0;
    for (int i = 0; i < folder.coders.size(); ++i) {
        const SevenZipHeader::Coder &coder = folder.coders.at(i);
        firstIn << in;
        firstOut << out;
        in += coder.inStreams;
        out += coder.outStreams;
        if (coder.method == kBcj2 && coder.inStreams == 4 && coder.outStreams == 1 && bcj2 < 0)
            bcj2 = i;
        else if ((coder.method != kLzma && coder.method != kLzma2) || coder.inStreams != 1 || coder.outStreams != 1)
            return std::nullopt;
    }
    if (bcj2 < 0 || firstOut.at(bcj2) != folder.mainOut || folder.unpackSizes.size() != out)
        return std::nullopt;
    auto packed = [&folder](int stream, quint64 *offset, quint64 *size) {
        const int index = folder.packedInStreams.indexOf(stream);
        if (index < 0)
            return false;
        *offset = folder.packedOffsets.at(index);
        *size = folder.packedSizes.at(index);
        return true;
    };
    // The coder whose output feeds the given in-stream.
    auto feeding = [&](int stream, CodedStream *coded) {
        for (const SevenZipHeader::BindPair &pair : folder.bindPairs) {
            if (pair.in != stream)
                continue;
            const int coder = firstOut.indexOf(pair.out);
            if (coder < 0 || coder == bcj2)
                return false;
            const SevenZipHeader::Coder &source = folder.coders.at(coder);
            coded->method = source.method;
            coded->properties = source.properties;
            coded->size = folder.unpackSizes.at(pair.out);
            return packed(firstIn.at(coder), &coded->offset, &coded->packedSize);
        }
        return false;
    };
    Layout layout;
    const int base = firstIn.at(bcj2);
    if (!feeding(base, &layout.main) || !feeding(base + 1, &layout.call) || !feeding(base + 2, &layout.jump)
        || !packed(base + 3, &layout.rcOffset, &layout.rcSize))
        return std::nullopt;
    return layout;
}

} // namespace

// Decodes one LZMA or LZMA2 stream from the archive's packed bytes, through
// a file handle of its own, exactly to its declared size.
class LzmaInput
{
public:
    LzmaInput(const QString &archivePath, const CodedStream &stream)
        : m_packed(archivePath, stream.offset, stream.packedSize)
        , m_left(stream.size)
        , m_error(m_packed.errorString())
    {
        if (!m_error.isEmpty())
            return;
        lzma_filter filters[2] = {{stream.method == kLzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t *>(stream.properties.constData()),
                                   std::size_t(stream.properties.size()))
            != LZMA_OK) {
            m_error = QStringLiteral("bad LZMA properties");
            return;
        }
        // A dictionary beyond the output would never be filled.
        auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
        options->dict_size = quint32(qBound<quint64>(LZMA_DICT_SIZE_MIN, stream.size, options->dict_size));
        const lzma_ret status = lzma_raw_decoder(&m_stream, filters);
        std::free(filters[0].options);
        if (status != LZMA_OK)
            m_error = QStringLiteral("LZMA decoder unavailable");
    }
    ~LzmaInput() { lzma_end(&m_stream); }
    LzmaInput(const LzmaInput &) = delete;
    LzmaInput &operator=(const LzmaInput &) = delete;

    QString error() const { return m_error; }

    // Up to size bytes: the count, 0 at the declared end, -1 on failure.
    qint64 decode(char *data, qint64 size)
    {
        if (!m_error.isEmpty())
            return -1;
        size = qint64(qMin(quint64(size), m_left));
        m_stream.next_out = reinterpret_cast<uint8_t *>(data);
        m_stream.avail_out = std::size_t(size);
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0 && m_packed.left() > 0 && !refill())
                return -1;
            const lzma_ret status = lzma_code(&m_stream, LZMA_RUN);
            if (status == LZMA_STREAM_END)
                break;
            if (status != LZMA_OK)
                return fail(QStringLiteral("LZMA data corrupt or cut short (%1)").arg(int(status)));
        }
        const qint64 produced = size - qint64(m_stream.avail_out);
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
        m_stream.next_in = data;
        m_stream.avail_in = std::size_t(count);
        return true;
    }

    qint64 fail(const QString &error)
    {
        m_error = error;
        return -1;
    }

    PackedStream m_packed;
    quint64 m_left;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    QString m_error;
};

// An LZMA or LZMA2 stream decoded on a thread of its own, a bounded number
// of blocks ahead of its reader. Blocks go round: a fresh one each time would
// be mapped and unmapped.
class DecodedQueue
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
    ~DecodedQueue()
    {
        m_stop = true;
        m_blocks.close();
        m_free.close();
        m_thread.join();
    }
    DecodedQueue(const DecodedQueue &) = delete;
    DecodedQueue &operator=(const DecodedQueue &) = delete;

    // Takes the reader's previous block back and hands it the next, waiting
    // for it: false at the stream's end, with error() empty at its declared end.
    bool next(QByteArray *block)
    {
        if (!block->isNull())
            m_free.push(std::move(*block));
        std::optional<QByteArray> taken = m_blocks.take();
        *block = taken ? std::move(*taken) : QByteArray();
        return taken.has_value();
    }

    // Read once next() has said the stream ended.
    QString error() const { return m_error; }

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
                m_error = m_input->error();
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

bool Bcj2Folder::supports(const SevenZipHeader::Folder &folder)
{
    return layoutOf(folder).has_value();
}

Bcj2Folder::Bcj2Folder(const QString &archivePath, const SevenZipHeader::Folder &folder)
    : m_outSize(folder.decodedSize)
{
    const std::optional<Layout> layout = layoutOf(folder);
    if (!layout) {
        fail(QStringLiteral("not a BCJ2 folder"));
        return;
    }
    m_rc = std::make_unique<PackedStream>(archivePath, layout->rcOffset, layout->rcSize);
    if (!m_rc->errorString().isEmpty()) {
        fail(m_rc->errorString());
        return;
    }
    for (quint16 &probability : m_probs)
        probability = kProbabilityInit;
    auto queue = [&archivePath](const CodedStream &stream, int blockSize, std::size_t ahead) {
        return std::make_unique<DecodedQueue>(std::make_unique<LzmaInput>(archivePath, stream), blockSize, ahead);
    };
    m_main = queue(layout->main, kMainBlockSize, kMainBlocksAhead);
    m_call.queue = queue(layout->call, kSideBlockSize, kSideBlocksAhead);
    m_jump.queue = queue(layout->jump, kSideBlockSize, kSideBlocksAhead);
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
        quint8 prev = m_prev;
        quint8 before = 0;
        bool opcode = false;
        qint64 i = 0;
        while (i < limit) {
            const quint8 byte = in[i];
            out[done + i++] = byte;
            before = prev;
            prev = byte;
            // E8 call, E9 jump, 0F 8x conditional jump.
            if ((byte & 0xFE) == 0xE8 || (before == 0x0F && (byte & 0xF0) == 0x80)) {
                opcode = true;
                break;
            }
        }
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
