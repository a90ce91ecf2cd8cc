#include "sevenzipheader.h"

#include "archivesignature.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <lzma.h>

#include <new>
#include <vector>

namespace {

constexpr quint64 kStartHeaderSize = SevenZipStartHeader::kSize;

// A header needs about 100 bytes an entry with a 40-character name, times and
// attributes: 64 MiB hold more than half a million entries, far beyond any
// payload, yet refuse libarchive's 100 MB before it is asked for.
constexpr quint64 kMaxHeaderSize = 64 * 1024 * 1024;

// What the parsed header may cost in memory: our two forms of it,
// libarchive's, which reads the same header, and the staging decoder's. A
// header's bytes can declare millions of 2-byte folders, each costing a few
// hundred bytes in every one of those forms; the bytes alone do not bound it.
constexpr quint64 kMaxHeaderMemory = 256 * 1024 * 1024;

// What each item the header declares costs in all those forms together.
// Installing 7zz's non-solid archives (a folder, a coder, a packed stream
// and an entry a file) the peak grew by 2.2 KB a file, everything else the
// installation holds for a file included: these add up to 2.5 KB, so the
// budget takes some 100,000 of them.
constexpr quint64 kFolderCost = 2048;
constexpr quint64 kCoderCost = 128;
constexpr quint64 kPackedStreamCost = 64;
constexpr quint64 kSubStreamCost = 64;
constexpr quint64 kEntryCost = 256;

// 7-Zip's own limits on a folder's coders and their streams.
constexpr quint64 kMaxCoders = 64;
constexpr quint64 kMaxFolderStreams = 64;

// The largest dictionary 7-Zip writes (3840 MiB); LZMA2 spells larger ones too.
constexpr quint64 kMaxDictionary = quint64(15) << 28;

// The range coder of BCJ2 adds its 5 start bytes and a flush to at most a
// byte a candidate instruction; the other side streams only shrink the output.
constexpr quint64 kSideStreamSlack = 16;

enum PropertyId : quint8 {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kName = 0x11,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

enum MethodId : quint64 {
    kLzma = 0x030101,
    kLzma2 = 0x21,
    kPpmd = 0x030401,
    kBcj2 = 0x0303011B,
    kAes = 0x06F10701,
};

// File properties skipped unread: times, attributes, comment, start
// positions, padding, and the bits for empty files and anti-items.
bool isSkippableFileProperty(quint8 id)
{
    return (id >= 0x0F && id <= 0x10) || (id >= 0x12 && id <= 0x16) || id == 0x18 || id == kDummy;
}

quint64 saturatingAdd(quint64 a, quint64 b)
{
    return a > ~b ? ~quint64(0) : a + b;
}

quint32 crc32(const char *data, quint64 size)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(data), size_t(size), 0);
}

// Reads the header's items; every read checks the bytes left first.
class Bytes
{
public:
    Bytes(const char *data, quint64 size)
        : m_data(data)
        , m_size(size)
    {
    }

    quint64 remaining() const { return m_size - m_at; }
    const char *here() const { return m_data + m_at; }

    bool byte(quint8 *value)
    {
        if (m_at >= m_size)
            return false;
        *value = quint8(m_data[m_at++]);
        return true;
    }

    // 7z's numbers: the leading one bits of the first byte tell how many
    // little-endian bytes follow; the rest of it is the highest part.
    bool number(quint64 *value)
    {
        quint8 first = 0;
        if (!byte(&first))
            return false;
        quint64 result = 0;
        quint8 mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if (!(first & mask)) {
                *value = result | (quint64(first & (mask - 1)) << (8 * i));
                return true;
            }
            quint8 next = 0;
            if (!byte(&next))
                return false;
            result |= quint64(next) << (8 * i);
        }
        *value = result;
        return true;
    }

    // A number of items that each take at least bytesEach of what is left.
    bool count(quint64 *value, quint64 bytesEach)
    {
        return number(value) && *value <= remaining() / bytesEach;
    }

    bool uint32(quint32 *value)
    {
        if (remaining() < 4)
            return false;
        *value = qFromLittleEndian<quint32>(here());
        m_at += 4;
        return true;
    }

    bool skip(quint64 size)
    {
        if (size > remaining())
            return false;
        m_at += size;
        return true;
    }

    // The next size bytes as a reader of their own.
    bool take(quint64 size, Bytes *part)
    {
        if (size > remaining())
            return false;
        *part = Bytes(here(), size);
        m_at += size;
        return true;
    }

    bool expect(quint8 id)
    {
        quint8 value = 0;
        return byte(&value) && value == id;
    }

private:
    const char *m_data;
    quint64 m_size;
    quint64 m_at = 0;
};

// Bits, highest first in each byte, for count items.
bool readBits(Bytes &bytes, quint64 count, std::vector<bool> *bits)
{
    const quint64 size = count / 8 + (count % 8 != 0);
    if (size > bytes.remaining())
        return false;
    bits->assign(std::size_t(count), false);
    for (quint64 i = 0; i < count; ++i)
        (*bits)[std::size_t(i)] = quint8(bytes.here()[i / 8]) & (0x80 >> (i % 8));
    return bytes.skip(size);
}

// CRCs of count items, some perhaps missing.
bool readDigests(Bytes &bytes, quint64 count, std::vector<bool> *defined, std::vector<quint32> *crcs)
{
    quint8 allDefined = 0;
    if (!bytes.byte(&allDefined))
        return false;
    if (allDefined)
        defined->assign(std::size_t(count), true);
    else if (!readBits(bytes, count, defined))
        return false;
    crcs->assign(std::size_t(count), 0);
    for (quint64 i = 0; i < count; ++i) {
        if ((*defined)[std::size_t(i)] && !bytes.uint32(&(*crcs)[std::size_t(i)]))
            return false;
    }
    return true;
}

// Passes the CRCs of count items, keeping none.
bool skipDigests(Bytes &bytes, quint64 count)
{
    quint8 allDefined = 0;
    if (!bytes.byte(&allDefined))
        return false;
    quint64 defined = count;
    if (!allDefined) {
        const quint64 size = count / 8 + (count % 8 != 0);
        if (size > bytes.remaining())
            return false;
        defined = 0;
        for (quint64 i = 0; i < count; ++i)
            defined += (quint8(bytes.here()[i / 8]) >> (7 - i % 8)) & 1;
        bytes.skip(size);
    }
    return defined <= bytes.remaining() / 4 && bytes.skip(defined * 4);
}

// The digests that may close a list of count items, up to its end; the
// last of them count. Without defined and crcs they are only passed.
bool readClosingDigests(Bytes &bytes, quint64 count, std::vector<bool> *defined = nullptr,
                        std::vector<quint32> *crcs = nullptr)
{
    for (;;) {
        quint8 id = 0;
        if (!bytes.byte(&id))
            return false;
        if (id == kEnd)
            return true;
        if (id != kCrc || !(defined ? readDigests(bytes, count, defined, crcs) : skipDigests(bytes, count)))
            return false;
    }
}

struct Coder
{
    quint64 method = 0;
    quint64 inStreams = 1; // on the packed side
    quint64 outStreams = 1;
    QByteArray properties;
};

struct FolderLayout
{
    std::vector<Coder> coders;
    std::vector<quint64> boundOutOf; // per in-stream: the out-stream feeding it, or none
    quint64 packedStreams = 0;
    std::vector<quint64> packedInStreams;
    quint64 mainOut = 0;
    std::vector<quint64> unpackSizes; // per out-stream
    quint64 totalIn = 0;
    quint64 totalOut = 0;
    bool crcDefined = false;
    quint32 crc = 0;
    quint64 subStreams = 1;
    std::vector<quint64> subStreamSizes;
    std::vector<quint64> sideStreams; // BCJ2's call, jump and range coder streams, decoded
};

constexpr quint64 kUnbound = ~quint64(0);

// The dictionary of an LZMA or LZMA2 coder, the model of a PPMd coder, 0
// for the others. The properties' sizes were checked.
quint64 modelSize(const Coder &coder)
{
    switch (coder.method) {
    case kLzma:
    case kPpmd:
        return qFromLittleEndian<quint32>(coder.properties.constData() + 1);
    case kLzma2: {
        const int bits = quint8(coder.properties.at(0));
        return bits == 40 ? 0xFFFFFFFFu : quint64(2 | (bits & 1)) << (bits / 2 + 11);
    }
    default:
        return 0;
    }
}

struct StreamsInfo
{
    quint64 packPosition = 0;
    quint64 packCount = 0;
    // Where the sizes are in the header: they are kept only once the folders
    // that use them are known to fit in memory.
    Bytes packSizeBytes{nullptr, 0};
    std::vector<quint64> packSizes;
    std::vector<FolderLayout> folders;
};

} // namespace

// Reads the header of one archive; fails with a reason.
class HeaderParser
{
public:
    HeaderParser(QIODevice *device, SevenZipHeader *result)
        : m_device(device)
        , m_result(result)
    {
    }

    bool read();

private:
    bool fail(const QString &reason);
    bool encrypted();
    bool readNextHeader(QByteArray *header);
    bool decodeHeader(Bytes &bytes, QByteArray *header);
    bool decodeLzma(const StreamsInfo &streams, QByteArray *decoded);
    bool parseHeader(Bytes &bytes);
    bool parseStreamsInfo(Bytes &bytes, StreamsInfo *streams);
    bool parsePackInfo(Bytes &bytes, StreamsInfo *streams);
    bool parseUnpackInfo(Bytes &bytes, StreamsInfo *streams);
    bool parseFolder(Bytes &bytes, FolderLayout *folder);
    bool parseBindings(Bytes &bytes, FolderLayout *folder);
    bool parseSubStreamsInfo(Bytes &bytes, StreamsInfo *streams);
    bool parseSubStreamSizes(Bytes &bytes, StreamsInfo &streams);
    bool parseFilesInfo(Bytes &bytes, const StreamsInfo &streams);
    bool parseNames(Bytes &bytes, quint64 files);
    bool checkLayout(FolderLayout &folder);
    bool describeFolders(const StreamsInfo &streams);
    bool assignFiles(const std::vector<bool> &emptyStream, quint64 files, const StreamsInfo &streams);
    bool charge(quint64 items, quint64 cost);

    QIODevice *m_device;
    SevenZipHeader *m_result;
    quint64 m_fileSize = 0;
    // Packed streams lie between the start header and the next header.
    quint64 m_packedArea = 0;
    // What the header's parsed forms will cost, so far.
    quint64 m_memory = 0;
};

bool HeaderParser::fail(const QString &reason)
{
    // The innermost reason is the telling one.
    m_result->m_status = SevenZipHeader::Status::Unreadable;
    if (m_result->m_reason.isEmpty())
        m_result->m_reason = reason;
    return false;
}

// Counted before anything is allocated for the items.
bool HeaderParser::charge(quint64 items, quint64 cost)
{
    if (items > (kMaxHeaderMemory - m_memory) / cost)
        return fail(QStringLiteral("header needs more than %1 MiB in memory").arg(kMaxHeaderMemory >> 20));
    m_memory += items * cost;
    return true;
}

bool HeaderParser::encrypted()
{
    m_result->m_status = SevenZipHeader::Status::Encrypted;
    m_result->m_reason = QStringLiteral("encrypted");
    return false;
}

bool HeaderParser::read()
{
    m_fileSize = quint64(qMax<qint64>(0, m_device->size()));
    QByteArray header;
    if (!readNextHeader(&header))
        return false;
    // An archive without entries has no next header.
    if (header.isEmpty()) {
        m_result->m_status = SevenZipHeader::Status::Read;
        return true;
    }
    Bytes bytes(header.constData(), quint64(header.size()));
    quint8 id = 0;
    if (!bytes.byte(&id))
        return fail(QStringLiteral("empty header"));
    if (id == kEncodedHeader) {
        QByteArray decoded;
        if (!decodeHeader(bytes, &decoded))
            return false;
        header = decoded;
        bytes = Bytes(header.constData(), quint64(header.size()));
        if (!bytes.byte(&id))
            return fail(QStringLiteral("empty header"));
    }
    if (id != kHeader)
        return fail(QStringLiteral("no header"));
    if (!parseHeader(bytes))
        return false;
    m_result->m_status = SevenZipHeader::Status::Read;
    return true;
}

bool HeaderParser::readNextHeader(QByteArray *header)
{
    const std::optional<SevenZipStartHeader> start = readSevenZipStart(m_device);
    if (!start)
        return fail(QStringLiteral("not a 7z archive"));
    if (start->majorVersion != 0)
        return fail(QStringLiteral("unknown major version"));
    if (!start->intact)
        return fail(QStringLiteral("start header CRC mismatch"));
    const quint64 offset = start->nextHeaderOffset;
    const quint64 size = start->nextHeaderSize;
    if (size == 0)
        return true;
    const quint64 available = m_fileSize - kStartHeaderSize;
    if (m_fileSize < kStartHeaderSize || offset > available || size > available - offset)
        return fail(QStringLiteral("header beyond the end"));
    if (size > kMaxHeaderSize)
        return fail(QStringLiteral("header too large"));
    m_packedArea = offset;
    if (!m_device->seek(qint64(kStartHeaderSize + offset)))
        return fail(QStringLiteral("cannot seek"));
    *header = m_device->read(qint64(size));
    m_device->seek(0);
    if (quint64(header->size()) != size)
        return fail(QStringLiteral("header unreadable"));
    if (crc32(header->constData(), size) != start->nextHeaderCrc)
        return fail(QStringLiteral("header CRC mismatch"));
    return true;
}

bool HeaderParser::decodeHeader(Bytes &bytes, QByteArray *header)
{
    StreamsInfo streams;
    if (!parseStreamsInfo(bytes, &streams))
        return false;
    if (streams.folders.size() != 1)
        return fail(QStringLiteral("encoded header not in one folder"));
    const FolderLayout &folder = streams.folders.front();
    for (const Coder &coder : folder.coders) {
        if (coder.method == kAes)
            return encrypted();
    }
    if (folder.coders.size() != 1 || folder.coders.front().method != kLzma || folder.packedStreams != 1)
        return fail(QStringLiteral("header coder not LZMA"));
    if (!decodeLzma(streams, header))
        return false;
    if (folder.crcDefined && crc32(header->constData(), quint64(header->size())) != folder.crc)
        return fail(QStringLiteral("decoded header CRC mismatch"));
    return true;
}

bool HeaderParser::decodeLzma(const StreamsInfo &streams, QByteArray *decoded)
{
    const FolderLayout &folder = streams.folders.front();
    const quint64 packedSize = streams.packSizes.front();
    const quint64 size = folder.unpackSizes.at(std::size_t(folder.mainOut));
    if (size > kMaxHeaderSize || packedSize > kMaxHeaderSize)
        return fail(QStringLiteral("encoded header too large"));
    if (!charge(size, 1))
        return false;
    if (!m_device->seek(qint64(kStartHeaderSize + streams.packPosition)))
        return fail(QStringLiteral("cannot seek"));
    const QByteArray packed = m_device->read(qint64(packedSize));
    m_device->seek(0);
    if (quint64(packed.size()) != packedSize)
        return fail(QStringLiteral("encoded header unreadable"));

    const QByteArray &properties = folder.coders.front().properties;
    lzma_options_lzma options;
    if (properties.size() != 5 || lzma_lzma_preset(&options, 0))
        return fail(QStringLiteral("bad LZMA properties"));
    quint8 bits = quint8(properties.at(0));
    if (bits >= 9 * 5 * 5)
        return fail(QStringLiteral("bad LZMA properties"));
    options.lc = bits % 9;
    bits /= 9;
    options.lp = bits % 5;
    options.pb = bits / 5;
    // A dictionary beyond the output would never be filled.
    const quint64 dictionary = qFromLittleEndian<quint32>(properties.constData() + 1);
    options.dict_size = quint32(qBound<quint64>(LZMA_DICT_SIZE_MIN, qMin(dictionary, size), kMaxHeaderSize));
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        lzma_end(&stream);
        return fail(QStringLiteral("LZMA decoder unavailable"));
    }
    // Allocated at once, within the budget; pages the data never reaches
    // stay untouched and cost nothing.
    decoded->resize(int(size));
    stream.next_in = reinterpret_cast<const uint8_t *>(packed.constData());
    stream.avail_in = std::size_t(packed.size());
    stream.next_out = reinterpret_cast<uint8_t *>(decoded->data());
    stream.avail_out = std::size_t(size);
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    const quint64 produced = stream.total_out;
    lzma_end(&stream);
    if (produced != size || (status != LZMA_OK && status != LZMA_STREAM_END))
        return fail(QStringLiteral("encoded header does not decode"));
    return true;
}

bool HeaderParser::parseHeader(Bytes &bytes)
{
    quint8 id = 0;
    if (!bytes.byte(&id))
        return fail(QStringLiteral("header cut short"));
    if (id == kArchiveProperties) {
        for (;;) {
            quint8 type = 0;
            quint64 size = 0;
            if (!bytes.byte(&type))
                return fail(QStringLiteral("archive properties cut short"));
            if (type == kEnd)
                break;
            if (!bytes.number(&size) || !bytes.skip(size))
                return fail(QStringLiteral("archive property beyond the header"));
        }
        if (!bytes.byte(&id))
            return fail(QStringLiteral("header cut short"));
    }
    if (id == kAdditionalStreamsInfo)
        return fail(QStringLiteral("additional streams not supported"));
    StreamsInfo streams;
    if (id == kMainStreamsInfo) {
        if (!parseStreamsInfo(bytes, &streams) || !describeFolders(streams))
            return false;
        if (!bytes.byte(&id))
            return fail(QStringLiteral("header cut short"));
    }
    if (id == kFilesInfo) {
        if (!parseFilesInfo(bytes, streams))
            return false;
        if (!bytes.byte(&id))
            return fail(QStringLiteral("header cut short"));
    } else if (!streams.folders.empty()) {
        return fail(QStringLiteral("folders without files"));
    }
    return id == kEnd || fail(QStringLiteral("unknown property 0x%1 in the header").arg(id, 0, 16));
}

bool HeaderParser::parseStreamsInfo(Bytes &bytes, StreamsInfo *streams)
{
    quint8 id = 0;
    if (!bytes.byte(&id))
        return fail(QStringLiteral("streams cut short"));
    if (id == kPackInfo) {
        if (!parsePackInfo(bytes, streams) || !bytes.byte(&id))
            return fail(QStringLiteral("pack info unreadable"));
    }
    if (id == kUnpackInfo) {
        if (!parseUnpackInfo(bytes, streams) || !bytes.byte(&id))
            return fail(QStringLiteral("folders unreadable"));
    }
    if (id == kSubStreamsInfo) {
        if (!parseSubStreamsInfo(bytes, streams) || !bytes.byte(&id))
            return fail(QStringLiteral("sub-streams unreadable"));
    }
    if (id != kEnd)
        return fail(QStringLiteral("unknown property 0x%1 in streams").arg(id, 0, 16));
    quint64 used = 0;
    for (const FolderLayout &folder : streams->folders)
        used += folder.packedStreams;
    if (used != streams->packCount)
        return fail(QStringLiteral("folders do not use the packed streams"));
    // Read and checked before.
    Bytes sizes = streams->packSizeBytes;
    streams->packSizes.resize(std::size_t(streams->packCount));
    for (quint64 &size : streams->packSizes)
        sizes.number(&size);
    return true;
}

bool HeaderParser::parsePackInfo(Bytes &bytes, StreamsInfo *streams)
{
    quint64 count = 0;
    if (!bytes.number(&streams->packPosition))
        return false;
    // Every packed stream has a size of at least one byte.
    if (!bytes.count(&count, 1))
        return fail(QStringLiteral("more packed streams than the header holds"));
    if (!charge(count, kPackedStreamCost))
        return false;
    if (!bytes.expect(kSize))
        return false;
    const quint64 available = m_packedArea;
    if (streams->packPosition > available)
        return fail(QStringLiteral("packed streams beyond the end"));
    quint64 end = streams->packPosition;
    streams->packCount = count;
    streams->packSizeBytes = bytes;
    for (quint64 i = 0; i < count; ++i) {
        quint64 size = 0;
        if (!bytes.number(&size))
            return false;
        if (size > available - end)
            return fail(QStringLiteral("packed stream beyond the end"));
        end += size;
    }
    return readClosingDigests(bytes, count);
}

bool HeaderParser::parseUnpackInfo(Bytes &bytes, StreamsInfo *streams)
{
    quint64 count = 0;
    quint8 external = 0;
    if (!bytes.expect(kFolder))
        return false;
    // A folder takes at least a coder count and a coder's flags.
    if (!bytes.count(&count, 2))
        return fail(QStringLiteral("more folders than the header holds"));
    if (!charge(count, kFolderCost))
        return false;
    if (!bytes.byte(&external) || external != 0)
        return false;
    streams->folders.resize(std::size_t(count));
    for (FolderLayout &folder : streams->folders) {
        if (!parseFolder(bytes, &folder))
            return false;
    }
    if (!bytes.expect(kCodersUnpackSize))
        return false;
    for (FolderLayout &folder : streams->folders) {
        folder.unpackSizes.resize(std::size_t(folder.totalOut));
        for (quint64 &size : folder.unpackSizes) {
            if (!bytes.number(&size))
                return false;
        }
        if (!checkLayout(folder))
            return false;
    }
    std::vector<bool> defined;
    std::vector<quint32> crcs;
    if (!readClosingDigests(bytes, count, &defined, &crcs))
        return false;
    for (std::size_t i = 0; i < defined.size(); ++i) {
        streams->folders[i].crcDefined = defined[i];
        streams->folders[i].crc = crcs[i];
    }
    return true;
}

bool HeaderParser::parseFolder(Bytes &bytes, FolderLayout *folder)
{
    quint64 coders = 0;
    if (!bytes.number(&coders) || coders == 0 || coders > kMaxCoders || !charge(coders, kCoderCost))
        return false;
    folder->coders.resize(std::size_t(coders));
    for (Coder &coder : folder->coders) {
        quint8 flags = 0;
        if (!bytes.byte(&flags) || (flags & 0xC0))
            return false;
        const int idSize = flags & 0x0F;
        if (idSize > 8 || quint64(idSize) > bytes.remaining())
            return false;
        for (int i = 0; i < idSize; ++i)
            coder.method = (coder.method << 8) | quint8(bytes.here()[i]);
        bytes.skip(quint64(idSize));
        if ((flags & 0x10) && (!bytes.number(&coder.inStreams) || !bytes.number(&coder.outStreams)))
            return false;
        if (coder.inStreams > kMaxFolderStreams || coder.outStreams > kMaxFolderStreams)
            return false;
        quint64 size = 0;
        if ((flags & 0x20) && (!bytes.number(&size) || size > bytes.remaining()))
            return false;
        coder.properties = QByteArray(bytes.here(), int(size));
        bytes.skip(size);
        folder->totalIn += coder.inStreams;
        folder->totalOut += coder.outStreams;
    }
    return parseBindings(bytes, folder);
}

bool HeaderParser::parseBindings(Bytes &bytes, FolderLayout *folder)
{
    if (folder->totalOut == 0 || folder->totalIn > kMaxFolderStreams || folder->totalOut > kMaxFolderStreams
        || folder->totalIn < folder->totalOut)
        return false;
    const quint64 bindPairs = folder->totalOut - 1;
    folder->boundOutOf.assign(std::size_t(folder->totalIn), kUnbound);
    std::vector<bool> outBound(std::size_t(folder->totalOut), false);
    for (quint64 i = 0; i < bindPairs; ++i) {
        quint64 in = 0;
        quint64 out = 0;
        if (!bytes.number(&in) || !bytes.number(&out) || in >= folder->totalIn || out >= folder->totalOut
            || folder->boundOutOf[std::size_t(in)] != kUnbound || outBound[std::size_t(out)])
            return false;
        folder->boundOutOf[std::size_t(in)] = out;
        outBound[std::size_t(out)] = true;
    }
    folder->packedStreams = folder->totalIn - bindPairs;
    if (folder->packedStreams > 1) {
        std::vector<bool> packed(std::size_t(folder->totalIn), false);
        for (quint64 i = 0; i < folder->packedStreams; ++i) {
            quint64 in = 0;
            if (!bytes.number(&in) || in >= folder->totalIn || folder->boundOutOf[std::size_t(in)] != kUnbound
                || packed[std::size_t(in)])
                return false;
            packed[std::size_t(in)] = true;
            folder->packedInStreams.push_back(in);
        }
    } else {
        for (quint64 in = 0; in < folder->totalIn; ++in) {
            if (folder->boundOutOf[std::size_t(in)] == kUnbound)
                folder->packedInStreams.push_back(in);
        }
    }
    for (quint64 out = 0; out < folder->totalOut; ++out) {
        if (!outBound[std::size_t(out)])
            folder->mainOut = out;
    }
    return true;
}

bool HeaderParser::checkLayout(FolderLayout &folder)
{
    const quint64 output = folder.unpackSizes[std::size_t(folder.mainOut)];
    quint64 firstIn = 0;
    for (const Coder &coder : folder.coders) {
        if (coder.method == kLzma2 && (coder.properties.size() != 1 || quint8(coder.properties.at(0)) > 40))
            return fail(QStringLiteral("bad LZMA2 properties"));
        if ((coder.method == kLzma || coder.method == kPpmd) && coder.properties.size() != 5)
            return fail(QStringLiteral("bad LZMA or PPMd properties"));
        if (coder.method == kBcj2) {
            for (quint64 in = firstIn; in < firstIn + coder.inStreams; ++in) {
                const quint64 out = folder.boundOutOf[std::size_t(in)];
                if (out == kUnbound)
                    continue;
                const quint64 size = folder.unpackSizes[std::size_t(out)];
                if (size > output && size - output > kSideStreamSlack)
                    return fail(QStringLiteral("BCJ2 stream larger than its output"));
                // The main stream is decoded as it goes; the others whole.
                if (in != firstIn)
                    folder.sideStreams.push_back(size);
            }
        }
        firstIn += coder.inStreams;
    }
    return true;
}

bool HeaderParser::parseSubStreamsInfo(Bytes &bytes, StreamsInfo *streams)
{
    quint8 id = 0;
    if (!bytes.byte(&id))
        return false;
    if (id == kNumUnpackStream) {
        // Each sub-stream past a folder's first has a size of at least a byte.
        quint64 extra = 0;
        for (FolderLayout &folder : streams->folders) {
            if (!bytes.number(&folder.subStreams))
                return false;
            extra += folder.subStreams > 1 ? qMin(folder.subStreams - 1, bytes.remaining() + 1) : 0;
            if (extra > bytes.remaining())
                return fail(QStringLiteral("more sub-streams than the header holds"));
            if (!charge(folder.subStreams, kSubStreamCost))
                return false;
        }
        if (!bytes.byte(&id))
            return false;
    }
    if (id == kSize) {
        if (!parseSubStreamSizes(bytes, *streams) || !bytes.byte(&id))
            return false;
    } else {
        for (const FolderLayout &folder : streams->folders) {
            if (folder.subStreams > 1)
                return fail(QStringLiteral("sub-streams without sizes"));
        }
    }
    quint64 digests = 0;
    for (const FolderLayout &folder : streams->folders)
        digests += folder.subStreams == 1 && folder.crcDefined ? 0 : folder.subStreams;
    while (id != kEnd) {
        std::vector<bool> defined;
        std::vector<quint32> crcs;
        if (id != kCrc || digests > bytes.remaining() || !readDigests(bytes, digests, &defined, &crcs)
            || !bytes.byte(&id))
            return false;
    }
    return true;
}

bool HeaderParser::parseSubStreamSizes(Bytes &bytes, StreamsInfo &streams)
{
    for (FolderLayout &folder : streams.folders) {
        const quint64 output = folder.unpackSizes[std::size_t(folder.mainOut)];
        quint64 sum = 0;
        for (quint64 i = 1; i < folder.subStreams; ++i) {
            quint64 size = 0;
            if (!bytes.number(&size))
                return false;
            if (size > output - sum)
                return fail(QStringLiteral("sub-streams larger than their folder"));
            sum += size;
            folder.subStreamSizes.push_back(size);
        }
        if (folder.subStreams > 0)
            folder.subStreamSizes.push_back(output - sum);
    }
    return true;
}

bool HeaderParser::parseFilesInfo(Bytes &bytes, const StreamsInfo &streams)
{
    quint64 files = 0;
    // Every entry has a name of at least its terminating zero.
    if (!bytes.count(&files, 2))
        return fail(QStringLiteral("more entries than the header holds"));
    if (!charge(files, kEntryCost))
        return false;
    std::vector<bool> emptyStream(std::size_t(files), false);
    bool named = false;
    for (;;) {
        quint8 type = 0;
        quint64 size = 0;
        Bytes property(nullptr, 0);
        if (!bytes.byte(&type))
            return fail(QStringLiteral("files cut short"));
        if (type == kEnd)
            break;
        if (!bytes.number(&size) || !bytes.take(size, &property))
            return fail(QStringLiteral("file property beyond the header"));
        if (type == kEmptyStream) {
            if (!readBits(property, files, &emptyStream))
                return fail(QStringLiteral("empty-stream bits cut short"));
        } else if (type == kName) {
            if (!parseNames(property, files))
                return false;
            named = true;
        } else if (!isSkippableFileProperty(type)) {
            return fail(QStringLiteral("unknown file property 0x%1").arg(type, 0, 16));
        }
    }
    if (!named && files > 0)
        return fail(QStringLiteral("entries without names"));
    return assignFiles(emptyStream, files, streams);
}

bool HeaderParser::parseNames(Bytes &bytes, quint64 files)
{
    quint8 external = 0;
    if (!bytes.byte(&external) || external != 0 || bytes.remaining() % 2)
        return fail(QStringLiteral("names unreadable"));
    // Counted, not decoded: libarchive reads them.
    const char *text = bytes.here();
    const quint64 size = bytes.remaining();
    quint64 names = 0;
    for (quint64 i = 0; i < size; i += 2)
        names += text[i] == 0 && text[i + 1] == 0;
    if (names != files || (size > 0 && (text[size - 1] != 0 || text[size - 2] != 0)))
        return fail(QStringLiteral("names do not match the entries"));
    return true;
}

bool HeaderParser::describeFolders(const StreamsInfo &streams)
{
    QVector<SevenZipHeader::Folder> &folders = m_result->m_folders;
    folders.reserve(int(streams.folders.size()));
    quint64 packedStart = kStartHeaderSize + streams.packPosition;
    std::size_t pack = 0;
    for (const FolderLayout &layout : streams.folders) {
        SevenZipHeader::Folder folder;
        folder.packedStart = packedStart;
        folder.packedStreams = int(layout.packedStreams);
        for (quint64 i = 0; i < layout.packedStreams; ++i) {
            const quint64 size = streams.packSizes[pack++];
            folder.packedInStreams << int(layout.packedInStreams[std::size_t(i)]);
            folder.packedOffsets << packedStart + folder.packedSize;
            folder.packedSizes << size;
            folder.packedSize += size;
        }
        packedStart += folder.packedSize;
        folder.decodedSize = layout.unpackSizes[std::size_t(layout.mainOut)];
        folder.files = quint32(layout.subStreams);
        folder.mainOut = int(layout.mainOut);
        for (quint64 size : layout.unpackSizes)
            folder.unpackSizes << size;
        for (quint64 size : layout.subStreamSizes)
            folder.fileSizes << size;
        // One file without listed sizes takes the whole output.
        if (folder.fileSizes.isEmpty() && folder.files == 1)
            folder.fileSizes << folder.decodedSize;
        for (std::size_t in = 0; in < layout.boundOutOf.size(); ++in) {
            if (layout.boundOutOf[in] != kUnbound)
                folder.bindPairs << SevenZipHeader::BindPair{int(in), int(layout.boundOutOf[in])};
        }
        for (const Coder &coder : layout.coders) {
            folder.methods << coder.method;
            folder.coders << SevenZipHeader::Coder{coder.method, int(coder.inStreams), int(coder.outStreams),
                                                   coder.properties};
            if (coder.method == kAes)
                return encrypted();
            const quint64 model = modelSize(coder);
            if (coder.method == kPpmd) {
                folder.workingMemory += model;
                continue;
            }
            if (model > kMaxDictionary)
                return fail(QStringLiteral("dictionary larger than 7-Zip writes"));
            folder.dictionarySize = qMax(folder.dictionarySize, quint32(model));
            // A dictionary fills only as far as the output goes.
            folder.workingMemory += qMin(model, folder.decodedSize);
        }
        for (quint64 size : layout.sideStreams)
            folder.workingMemory = saturatingAdd(folder.workingMemory, size);
        folders << folder;
    }
    return true;
}

bool HeaderParser::assignFiles(const std::vector<bool> &emptyStream, quint64 files, const StreamsInfo &streams)
{
    quint64 subStreams = 0;
    for (const FolderLayout &folder : streams.folders)
        subStreams += folder.subStreams;
    quint64 withData = 0;
    for (bool empty : emptyStream)
        withData += !empty;
    if (withData != subStreams)
        return fail(QStringLiteral("entries with data do not match the sub-streams"));
    if (files > 0xFFFFFFFFu)
        return fail(QStringLiteral("too many entries"));
    m_result->m_entryCount = quint32(files);
    m_result->m_dataEntries.reserve(int(withData));
    QVector<SevenZipHeader::Folder> &folders = m_result->m_folders;
    int folder = 0;
    quint32 taken = 0;
    for (quint32 index = 0; index < quint32(files); ++index) {
        if (emptyStream[index])
            continue;
        while (taken == folders[folder].files) {
            ++folder;
            taken = 0;
        }
        if (taken++ == 0)
            folders[folder].firstEntry = index;
        m_result->m_dataEntries << index;
    }
    return true;
}

SevenZipHeader SevenZipHeader::read(QIODevice *device)
{
    SevenZipHeader header;
    HeaderParser parser(device, &header);
    try {
        if (!parser.read() && header.m_reason.isEmpty())
            header.m_reason = QStringLiteral("malformed header");
    } catch (const std::bad_alloc &) {
        // Within the budget, yet more than the process may have: refused all the same.
        header.m_status = Status::Unreadable;
        header.m_reason = QStringLiteral("out of memory reading the header");
    }
    if (header.m_status != Status::Read) {
        header.m_folders.clear();
        header.m_dataEntries.clear();
        header.m_entryCount = 0;
    }
    device->seek(0);
    return header;
}

QVector<quint32> SevenZipHeader::folderStarts() const
{
    QVector<quint32> starts;
    for (const Folder &folder : m_folders) {
        if (folder.files > 0)
            starts << (starts.isEmpty() ? 0 : folder.firstEntry);
    }
    return starts;
}
