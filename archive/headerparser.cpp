/*
 * Reads a 7z archive's header from a device and fills a SevenZipHeader with its folders, their
 * file sizes and the entry count. read() finds the header through the start header, unpacks it if
 * it is packed itself, and walks its sections in their fixed order with a ByteCursor. Streams are
 * gathered in a StreamsInfo first, checked, and then copied to the result, where the entries are
 * matched to them. Declared counts and sizes are held against the bytes left and charged to a
 * memory budget before anything is allocated for them. A failing step sets the result's status and
 * returns false, which its callers pass on.
 */
#include "headerparser.h"

#include "archivesignature.h"
#include "lzmastream.h"
#include "sevenzipheader.h"
#include "sevenzipmethod.h"

#include <QByteArray>
#include <QIODevice>

#include <lzma.h>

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
// Charged only when the header lists sub-stream counts; a folder left at the default of one adds
// nothing here.
constexpr quint64 kSubStreamCost = 64;
constexpr quint64 kEntryCost = 256;

// 7-Zip's own limits on a folder's coders and their streams.
constexpr quint64 kMaxCoders = 64;
// Also keeps stream numbers small enough for the int casts in parseFolder() and parseBindings().
constexpr quint64 kMaxFolderStreams = 64;

// The largest dictionary 7-Zip writes (3840 MiB); LZMA2 spells larger ones too.
constexpr quint64 kMaxDictionary = quint64(15) << 28;

// The range coder of BCJ2 adds its 5 start bytes and a flush to at most a
// byte a candidate instruction; the other side streams only shrink the output.
constexpr quint64 kSideStreamSlack = 16;

// The tags in front of each part of the header. kEnd closes a list or section, so it is looked for
// wherever another item could follow.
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

// File properties skipped unread: times, attributes, comment, start
// positions, padding, and the bits for empty files and anti-items.
bool isSkippableFileProperty(quint8 id)
{
    // The gaps are deliberate: 0x11 holds the names, which are counted, and 0x17 marks an encoded
    // header, which has no place among file properties.
    return (id >= 0x0F && id <= 0x10) || (id >= 0x12 && id <= 0x16) || id == 0x18 || id == kDummy;
}

quint32 crc32(const char *data, quint64 size)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(data), size_t(size), 0);
}

// The digests that may close a list of count items, up to its end; the
// last of them count. Without defined and crcs they are only passed.
bool readClosingDigests(ByteCursor &bytes, quint64 count, std::vector<bool> *defined = nullptr,
                        std::vector<quint32> *crcs = nullptr)
{
    // The list may be absent, in which case kEnd comes at once and defined and crcs stay as they
    // were.
    for (;;) {
        quint8 id = 0;
        if (!bytes.byte(&id))
            return false;
        if (id == kEnd)
            return true;
        if (id != kCrc || !(defined ? bytes.digests(count, defined, crcs) : bytes.skipDigests(count)))
            return false;
    }
}

} // namespace

// The result is filled while parsing goes on, so its folders and entry count are complete only
// once its status is Read.
HeaderParser::HeaderParser(QIODevice *device, SevenZipHeader *result)
    : m_device(device)
    , m_result(result)
{
}

// Returns false so that callers can return it directly or put it behind a condition. Callers
// further out may call it again with a vaguer text: "pack info unreadable" does not replace
// "packed stream beyond the end".
bool HeaderParser::fail(const QString &error)
{
    // The innermost reason is the telling one.
    m_result->m_status = SevenZipHeader::Status::Unreadable;
    if (m_result->m_error.isEmpty())
        m_result->m_error = error;
    return false;
}

// Counted before anything is allocated for the items.
bool HeaderParser::charge(quint64 items, quint64 cost)
{
    // Dividing the budget left avoids a product that could wrap: 2^60 items of 2048 bytes would
    // multiply to 0. m_memory never exceeds the limit, so the subtraction cannot wrap either. On a
    // fresh budget 131072 folders pass and one more is refused.
    if (items > (kMaxHeaderMemory - m_memory) / cost)
        return fail(QStringLiteral("header needs more than %1 MiB in memory").arg(kMaxHeaderMemory >> 20));
    m_memory += items * cost;
    return true;
}

// Callers must pass the false on without calling fail(), which would turn the status into
// Unreadable.
bool HeaderParser::encrypted()
{
    m_result->m_status = SevenZipHeader::Status::Encrypted;
    m_result->m_error = QStringLiteral("encrypted");
    return false;
}

// Like encrypted(), this keeps its own status only while no caller adds a fail() on the way out.
bool HeaderParser::cutShort()
{
    m_result->m_status = SevenZipHeader::Status::CutShort;
    m_result->m_error = QStringLiteral("header beyond the end");
    return false;
}

// Status Read is set only where the whole header was accepted, or where there is none to parse.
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
    // The cursor only points into header, so header has to stay alive and unchanged while it is
    // read.
    ByteCursor bytes(header.constData(), quint64(header.size()));
    quint8 id = 0;
    if (!bytes.byte(&id))
        return fail(QStringLiteral("empty header"));
    if (id == kEncodedHeader) {
        QByteArray decoded;
        if (!decodeHeader(bytes, &decoded))
            return false;
        // This replaces the bytes the cursor points into, so the cursor is made anew before the
        // next read.
        header = decoded;
        bytes = ByteCursor(header.constData(), quint64(header.size()));
        if (!bytes.byte(&id))
            return fail(QStringLiteral("empty header"));
    }
    // The header is unpacked once at most: one that decodes to another encoded header ends here.
    if (id != kHeader)
        return fail(QStringLiteral("no header"));
    if (!parseHeader(bytes))
        return false;
    m_result->m_status = SevenZipHeader::Status::Read;
    return true;
}

// Leaves header empty and returns true when the archive declares a next header of size zero.
bool HeaderParser::readNextHeader(QByteArray *header)
{
    const std::optional<SevenZipStartHeader> start = readSevenZipStart(m_device);
    if (!start)
        return fail(QStringLiteral("not a 7z archive"));
    // Before the start header's own checks: whatever its version or CRC, a
    // header beyond the end is what a first volume or a cut-off copy shows.
    const quint64 offset = start->nextHeaderOffset;
    const quint64 size = start->nextHeaderSize;
    const quint64 available = m_fileSize - kStartHeaderSize;
    // For a file shorter than the start header, available has wrapped, so that case is tested
    // first. The rest subtracts instead of adding offset and size, whose sum could overflow. With
    // 968 bytes available and an offset of 900, a size of 68 fits and 69 is cut short.
    if (m_fileSize < kStartHeaderSize || offset > available || size > available - offset)
        return cutShort();
    if (start->majorVersion != 0)
        return fail(QStringLiteral("unknown major version"));
    if (!start->intact)
        return fail(QStringLiteral("start header CRC mismatch"));
    if (size == 0)
        return true;
    if (size > kMaxHeaderSize)
        return fail(QStringLiteral("header too large"));
    // The packed streams lie between the start header and the next header, so this offset is the
    // length of their area. parsePackInfo() holds every packed stream to it.
    m_packedArea = offset;
    if (!m_device->seek(qint64(kStartHeaderSize + offset)))
        return fail(QStringLiteral("cannot seek"));
    *header = m_device->read(qint64(size));
    // Rewound before the checks below, so the device stands at its start whether or not they pass.
    m_device->seek(0);
    if (quint64(header->size()) != size)
        return fail(QStringLiteral("header unreadable"));
    if (crc32(header->constData(), size) != start->nextHeaderCrc)
        return fail(QStringLiteral("header CRC mismatch"));
    return true;
}

// The cursor stands just after kEncodedHeader. What follows has the same form as the main streams,
// but describes the packed header itself, so parseStreamsInfo() reads both. What it charges stays
// on the budget when the unpacked header is parsed next.
bool HeaderParser::decodeHeader(ByteCursor &bytes, QByteArray *header)
{
    StreamsInfo streams;
    if (!parseStreamsInfo(bytes, &streams))
        return false;
    if (streams.folders.size() != 1)
        return fail(QStringLiteral("encoded header not in one folder"));
    const SevenZipFolder &folder = streams.folders.front();
    // Looked for before the layout is checked, so that an encrypted header is reported as
    // encrypted and not as one with an unexpected coder.
    for (const SevenZipFolder::Coder &coder : folder.coders) {
        if (coder.method == SevenZipMethod::kAes)
            return encrypted();
    }
    if (folder.coders.size() != 1 || folder.coders.front().method != SevenZipMethod::kLzma || folder.packed.size() != 1)
        return fail(QStringLiteral("header coder not LZMA"));
    if (!decodeLzma(folder, header))
        return false;
    // The CRC is optional: crcDefined stays empty when the folder list closed without digests.
    if (!streams.crcDefined.empty() && streams.crcDefined.front()
        && crc32(header->constData(), quint64(header->size())) != streams.crcs.front())
        return fail(QStringLiteral("decoded header CRC mismatch"));
    return true;
}

bool HeaderParser::decodeLzma(const SevenZipFolder &folder, QByteArray *decoded)
{
    const SevenZipFolder::Packed &packedStream = folder.packed.front();
    const quint64 size = folder.decodedSize();
    // Both sizes are bounded here because they are cast to int and read or allocated in one piece
    // below.
    if (size > kMaxHeaderSize || packedStream.size > kMaxHeaderSize)
        return fail(QStringLiteral("encoded header too large"));
    if (!charge(size, 1))
        return false;
    // The offset counts from the start of the file, as placePackedStreams() set it.
    if (!m_device->seek(qint64(packedStream.offset)))
        return fail(QStringLiteral("cannot seek"));
    const QByteArray packed = m_device->read(qint64(packedStream.size));
    m_device->seek(0);
    if (quint64(packed.size()) != packedStream.size)
        return fail(QStringLiteral("encoded header unreadable"));

    // A stream that could not be set up says so through errorString(), which is read before any
    // input is given to it.
    LzmaStream stream(folder.coders.front(), size);
    if (!stream.errorString().isEmpty())
        return fail(stream.errorString());
    // Allocated at once, within the budget; pages the data never reaches
    // stay untouched and cost nothing.
    decoded->resize(int(size));
    stream.setInput(reinterpret_cast<const uchar *>(packed.constData()), std::size_t(packed.size()));
    std::size_t produced = 0;
    const lzma_ret status = stream.decode(decoded->data(), std::size_t(size), &produced);
    // The exact size decides. The stream may reach it without having reported its end, so LZMA_OK
    // is accepted too, while an end reached early is refused by the count.
    if (produced != size || (status != LZMA_OK && status != LZMA_STREAM_END))
        return fail(QStringLiteral("encoded header does not decode"));
    return true;
}

// The cursor stands just after kHeader. Each section is optional but their order is fixed: id
// holds the next tag not yet dealt with, and each section that is read fetches the one after it.
bool HeaderParser::parseHeader(ByteCursor &bytes)
{
    quint8 id = 0;
    if (!bytes.byte(&id))
        return fail(QStringLiteral("header cut short"));
    // Archive properties are records of a type, a size and that many bytes, passed without being
    // looked at.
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
    // Stays without folders when the archive has no main streams, which is right for one that
    // holds only empty files and directories.
    StreamsInfo streams;
    if (id == kMainStreamsInfo) {
        // describeFolders() has to run before the files are parsed, because assignFiles() matches
        // the entries with the folders it puts in the result.
        if (!parseStreamsInfo(bytes, &streams) || !describeFolders(streams))
            return false;
        if (!bytes.byte(&id))
            return fail(QStringLiteral("header cut short"));
    }
    if (id == kFilesInfo) {
        if (!parseFilesInfo(bytes))
            return false;
        if (!bytes.byte(&id))
            return fail(QStringLiteral("header cut short"));
    } else if (!streams.folders.empty()) {
        return fail(QStringLiteral("folders without files"));
    }
    return id == kEnd || fail(QStringLiteral("unknown property 0x%1 in the header").arg(id, 0, 16));
}

// Reads the packed streams, the folders and their sub-streams in that order; the later parts refer
// to the earlier ones. The texts given to fail() here are kept only if the inner method gave no
// reason of its own.
bool HeaderParser::parseStreamsInfo(ByteCursor &bytes, StreamsInfo *streams)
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
    // A folder with four packed streams and one with a single stream need a packCount of exactly
    // five. placePackedStreams() depends on this, since it reads one size per stream without
    // checking for the end of the list.
    quint64 used = 0;
    for (const SevenZipFolder &folder : streams->folders)
        used += quint64(folder.packed.size());
    if (used != streams->packCount)
        return fail(QStringLiteral("folders do not use the packed streams"));
    placePackedStreams(streams);
    return true;
}

// The packed streams follow each other from the pack position, in the
// folders' order; their sizes were read and checked before.
void HeaderParser::placePackedStreams(StreamsInfo *streams)
{
    // A copy of the cursor that parsePackInfo() left at the first size, so the list can be read a
    // second time.
    ByteCursor sizes = streams->packSizeBytes;
    // Offsets are made absolute in the file: after a 32-byte start header and with a pack position
    // of 0, streams of 100 and 50 bytes lie at 32 and 132.
    quint64 offset = kStartHeaderSize + streams->packPosition;
    for (SevenZipFolder &folder : streams->folders) {
        for (SevenZipFolder::Packed &packed : folder.packed) {
            sizes.number(&packed.size);
            packed.offset = offset;
            offset += packed.size;
        }
    }
}

bool HeaderParser::parsePackInfo(ByteCursor &bytes, StreamsInfo *streams)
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
    // The area holds nothing but packed data, so neither the first stream nor the last may reach
    // into the next header.
    const quint64 available = m_packedArea;
    if (streams->packPosition > available)
        return fail(QStringLiteral("packed streams beyond the end"));
    quint64 end = streams->packPosition;
    streams->packCount = count;
    // Remembers where the sizes begin instead of storing them. Which folder a size belongs to is
    // known only after the folders are parsed.
    streams->packSizeBytes = bytes;
    for (quint64 i = 0; i < count; ++i) {
        quint64 size = 0;
        if (!bytes.number(&size))
            return false;
        // end never passes available, so the subtraction cannot wrap. With 500 bytes available,
        // sizes of 300 and 200 fill the area and a further byte is refused.
        if (size > available - end)
            return fail(QStringLiteral("packed stream beyond the end"));
        end += size;
    }
    return readClosingDigests(bytes, count);
}

bool HeaderParser::parseUnpackInfo(ByteCursor &bytes, StreamsInfo *streams)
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
    // A non-zero byte means the folders are described in another stream, which is not supported.
    if (!bytes.byte(&external) || external != 0)
        return false;
    streams->folders.resize(int(count));
    // A folder holds one file unless parseSubStreamsInfo() reads another number for it.
    streams->subStreams.assign(std::size_t(count), 1);
    for (SevenZipFolder &folder : streams->folders) {
        if (!parseFolder(bytes, &folder))
            return false;
    }
    // The sizes of all folders follow after the last folder's description, one for each out
    // stream, hence the second loop.
    if (!bytes.expect(kCodersUnpackSize))
        return false;
    for (SevenZipFolder &folder : streams->folders) {
        folder.unpackSizes.resize(folder.firstOutStream(folder.coders.size()));
        for (quint64 &size : folder.unpackSizes) {
            if (!bytes.number(&size))
                return false;
        }
        // Done here and not in parseFolder(), because the BCJ2 check compares sizes that have only
        // now been read.
        if (!checkCoders(folder))
            return false;
    }
    return readClosingDigests(bytes, count, &streams->crcDefined, &streams->crcs);
}

// Reads the coders with their methods, stream counts and properties, then how they are connected.
// Most refusals give no reason here, and the text then comes from parseStreamsInfo().
bool HeaderParser::parseFolder(ByteCursor &bytes, SevenZipFolder *folder)
{
    quint64 coders = 0;
    if (!bytes.number(&coders) || coders == 0 || coders > kMaxCoders || !charge(coders, kCoderCost))
        return false;
    folder->coders.resize(int(coders));
    quint64 totalIn = 0;
    quint64 totalOut = 0;
    for (SevenZipFolder::Coder &coder : folder->coders) {
        quint8 flags = 0;
        // The low four bits give the length of the method id, 0x10 says that stream counts follow
        // and 0x20 that properties do. So 0x23 means a three-byte id with properties, and one
        // stream in and one out.
        if (!bytes.byte(&flags) || (flags & 0xC0))
            return false;
        const int idSize = flags & 0x0F;
        // here() is read directly below, without the cursor's own check, so the bytes left are
        // compared first.
        if (idSize > 8 || quint64(idSize) > bytes.remaining())
            return false;
        // The id's first byte is the highest: 03 01 01 becomes 0x030101.
        for (int i = 0; i < idSize; ++i)
            coder.method = (coder.method << 8) | quint8(bytes.here()[i]);
        bytes.skip(quint64(idSize));
        quint64 inStreams = 1;
        quint64 outStreams = 1;
        if ((flags & 0x10) && (!bytes.number(&inStreams) || !bytes.number(&outStreams)))
            return false;
        // Bounded one by one before they are added: 64 coders of 64 streams each make 4096 at
        // most, so the totals cannot overflow.
        if (inStreams > kMaxFolderStreams || outStreams > kMaxFolderStreams)
            return false;
        coder.inStreams = int(inStreams);
        coder.outStreams = int(outStreams);
        quint64 size = 0;
        if ((flags & 0x20) && (!bytes.number(&size) || size > bytes.remaining()))
            return false;
        // Copies the bytes, since the folder outlives the header buffer that read() holds. Without
        // the properties flag size is 0 and the copy is empty.
        coder.properties = QByteArray(bytes.here(), int(size));
        bytes.skip(size);
        totalIn += inStreams;
        totalOut += outStreams;
    }
    // parseBindings() needs at least one out stream for its totalOut - 1, and no fewer in streams
    // than out streams, so that at least one is left to be fed from the archive.
    if (totalOut == 0 || totalIn > kMaxFolderStreams || totalOut > kMaxFolderStreams || totalIn < totalOut)
        return false;
    return parseBindings(bytes, folder);
}

// Out streams bound to in streams pass data between coders. One out stream stays unbound and is
// the folder's output; the in streams left unbound read packed streams. BCJ2 with four in streams
// and three LZMA coders have seven in and four out, which makes three pairs and four packed
// streams.
bool HeaderParser::parseBindings(ByteCursor &bytes, SevenZipFolder *folder)
{
    const quint64 totalIn = quint64(folder->inStreamCount());
    const quint64 totalOut = quint64(folder->firstOutStream(folder->coders.size()));
    const quint64 bindPairs = totalOut - 1;
    // Indexed by in stream, with -1 for one that no out stream feeds.
    std::vector<int> boundOut(std::size_t(totalIn), -1);
    std::vector<bool> outBound(std::size_t(totalOut), false);
    for (quint64 i = 0; i < bindPairs; ++i) {
        quint64 in = 0;
        quint64 out = 0;
        // The range checks come before the lookups they protect. No stream may appear in two
        // pairs, so that the subtraction below gives the real number of unbound in streams.
        if (!bytes.number(&in) || !bytes.number(&out) || in >= totalIn || out >= totalOut
            || boundOut[std::size_t(in)] >= 0 || outBound[std::size_t(out)])
            return false;
        boundOut[std::size_t(in)] = int(out);
        outBound[std::size_t(out)] = true;
    }
    // The pairs are stored by rising in stream, whatever order the header lists them in.
    for (std::size_t in = 0; in < boundOut.size(); ++in) {
        if (boundOut[in] >= 0)
            folder->bindPairs << SevenZipFolder::BindPair{int(in), boundOut[in]};
    }
    const quint64 packedStreams = totalIn - bindPairs;
    // The header lists packed streams only when there are several; a single one has to be the in
    // stream left unbound.
    if (packedStreams > 1) {
        std::vector<bool> packed(std::size_t(totalIn), false);
        for (quint64 i = 0; i < packedStreams; ++i) {
            quint64 in = 0;
            if (!bytes.number(&in) || in >= totalIn || boundOut[std::size_t(in)] >= 0 || packed[std::size_t(in)])
                return false;
            packed[std::size_t(in)] = true;
            // Kept in the header's order, which is the order placePackedStreams() hands out
            // offsets and sizes; both are 0 until then.
            folder->packed << SevenZipFolder::Packed{int(in), 0, 0};
        }
    } else {
        for (std::size_t in = 0; in < boundOut.size(); ++in) {
            if (boundOut[in] < 0)
                folder->packed << SevenZipFolder::Packed{int(in), 0, 0};
        }
    }
    // One fewer pair than out streams, none bound twice, leaves exactly one here.
    for (std::size_t out = 0; out < outBound.size(); ++out) {
        if (!outBound[out])
            folder->mainOut = int(out);
    }
    return true;
}

bool HeaderParser::checkCoders(const SevenZipFolder &folder)
{
    const quint64 output = folder.decodedSize();
    // Streams are numbered through the whole folder, so this holds the number of the current
    // coder's first in stream.
    int firstIn = 0;
    for (const SevenZipFolder::Coder &coder : folder.coders) {
        // LZMA2 has a single property byte for its dictionary size, from 0 to 40.
        if (coder.method == SevenZipMethod::kLzma2
            && (coder.properties.size() != 1 || quint8(coder.properties.at(0)) > 40))
            return fail(QStringLiteral("bad LZMA2 properties"));
        if ((coder.method == SevenZipMethod::kLzma || coder.method == SevenZipMethod::kPpmd)
            && coder.properties.size() != 5)
            return fail(QStringLiteral("bad LZMA or PPMd properties"));
        if (coder.method == SevenZipMethod::kBcj2) {
            for (int in = firstIn; in < firstIn + coder.inStreams; ++in) {
                const int out = folder.boundOut(in);
                // Fed straight from the archive, so there is no decoded size to compare.
                if (out < 0)
                    continue;
                const quint64 size = folder.unpackSizes.at(out);
                // The first comparison keeps the subtraction from wrapping. For an output of 1000
                // bytes a side stream of 1016 passes and one of 1017 does not.
                if (size > output && size - output > kSideStreamSlack)
                    return fail(QStringLiteral("BCJ2 stream larger than its output"));
            }
        }
        firstIn += coder.inStreams;
    }
    return true;
}

// Reads how many files each folder holds, their sizes and their CRCs. Each part may be missing,
// and id holds the next tag not yet dealt with.
bool HeaderParser::parseSubStreamsInfo(ByteCursor &bytes, StreamsInfo *streams)
{
    quint8 id = 0;
    if (!bytes.byte(&id))
        return false;
    if (id == kNumUnpackStream) {
        // Each sub-stream past a folder's first has a size of at least a byte.
        quint64 extra = 0;
        for (quint64 &subStreams : streams->subStreams) {
            if (!bytes.number(&subStreams))
                return false;
            // Capped just above the bytes left, so that a huge number cannot overflow the sum but
            // is still refused: with 10 bytes left, 2^63 sub-streams add 11.
            extra += subStreams > 1 ? qMin(subStreams - 1, bytes.remaining() + 1) : 0;
            if (extra > bytes.remaining())
                return fail(QStringLiteral("more sub-streams than the header holds"));
            if (!charge(subStreams, kSubStreamCost))
                return false;
        }
        if (!bytes.byte(&id))
            return false;
    }
    if (id == kSize) {
        if (!parseSubStreamSizes(bytes, *streams) || !bytes.byte(&id))
            return false;
    } else {
        // A folder with one file needs no size, since describeFolders() gives it the whole output;
        // with more, the split would be unknown.
        for (quint64 subStreams : streams->subStreams) {
            if (subStreams > 1)
                return fail(QStringLiteral("sub-streams without sizes"));
        }
    }
    quint64 digests = 0;
    for (std::size_t i = 0; i < streams->subStreams.size(); ++i) {
        const bool crcDefined = i < streams->crcDefined.size() && streams->crcDefined[i];
        // A single file whose folder already has a CRC is not listed again. Folders of one file
        // with a CRC, one without and three files expect 0 + 1 + 3 = 4 digests.
        digests += streams->subStreams[i] == 1 && crcDefined ? 0 : streams->subStreams[i];
    }
    while (id != kEnd) {
        // Read only to get past them: the CRCs of single files are dropped.
        std::vector<bool> defined;
        std::vector<quint32> crcs;
        if (id != kCrc || digests > bytes.remaining() || !bytes.digests(digests, &defined, &crcs) || !bytes.byte(&id))
            return false;
    }
    return true;
}

bool HeaderParser::parseSubStreamSizes(ByteCursor &bytes, StreamsInfo &streams)
{
    for (int i = 0; i < streams.folders.size(); ++i) {
        SevenZipFolder &folder = streams.folders[i];
        const quint64 subStreams = streams.subStreams[std::size_t(i)];
        const quint64 output = folder.decodedSize();
        quint64 sum = 0;
        // Starts at 1 because the header leaves out each folder's last size, which is what remains
        // of the output: 100 bytes with 30 and 50 listed leave 20.
        for (quint64 j = 1; j < subStreams; ++j) {
            quint64 size = 0;
            if (!bytes.number(&size))
                return false;
            // sum never exceeds output, so neither this subtraction nor the one for the last file
            // can wrap.
            if (size > output - sum)
                return fail(QStringLiteral("sub-streams larger than their folder"));
            sum += size;
            folder.fileSizes << size;
        }
        // A folder without files gets no size at all, which assignFiles() takes into account.
        if (subStreams > 0)
            folder.fileSizes << output - sum;
    }
    return true;
}

bool HeaderParser::parseFilesInfo(ByteCursor &bytes)
{
    quint64 files = 0;
    // Every entry has a name of at least its terminating zero.
    if (!bytes.count(&files, 2))
        return fail(QStringLiteral("more entries than the header holds"));
    if (!charge(files, kEntryCost))
        return false;
    // Without an empty-stream property every entry counts as having data.
    std::vector<bool> emptyStream(std::size_t(files), false);
    bool named = false;
    for (;;) {
        quint8 type = 0;
        quint64 size = 0;
        ByteCursor property(nullptr, 0);
        if (!bytes.byte(&type))
            return fail(QStringLiteral("files cut short"));
        if (type == kEnd)
            break;
        // The property gets a cursor limited to its own bytes, so reading it cannot run into the
        // next one, and what it leaves unread is passed over.
        if (!bytes.number(&size) || !bytes.take(size, &property))
            return fail(QStringLiteral("file property beyond the header"));
        if (type == kEmptyStream) {
            if (!property.bits(files, &emptyStream))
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
    // Called after the last property, when the empty-stream bits are known wherever in the list
    // they stood.
    return assignFiles(emptyStream, files);
}

bool HeaderParser::parseNames(ByteCursor &bytes, quint64 files)
{
    quint8 external = 0;
    // The names are UTF-16, so an odd number of bytes cannot be right. A non-zero first byte means
    // they are stored in another stream, which is not supported.
    if (!bytes.byte(&external) || external != 0 || bytes.remaining() % 2)
        return fail(QStringLiteral("names unreadable"));
    // Counted, not decoded: libarchive reads them.
    const char *text = bytes.here();
    const quint64 size = bytes.remaining();
    quint64 names = 0;
    // Steps by whole characters, so that two zero bytes from neighbouring characters are not taken
    // for an end: 61 00 62 00 00 00 is one name.
    for (quint64 i = 0; i < size; i += 2)
        names += text[i] == 0 && text[i + 1] == 0;
    // The last character has to be a terminator, or text after the last complete name would go
    // unnoticed by the count. size is even here, so both bytes exist.
    if (names != files || (size > 0 && (text[size - 1] != 0 || text[size - 2] != 0)))
        return fail(QStringLiteral("names do not match the entries"));
    return true;
}

// Copies the folders into the result with a size for every file. Encryption is reported here,
// before the entries are parsed.
bool HeaderParser::describeFolders(const StreamsInfo &streams)
{
    QVector<SevenZipFolder> &folders = m_result->m_folders;
    folders.reserve(streams.folders.size());
    for (int i = 0; i < streams.folders.size(); ++i) {
        SevenZipFolder folder = streams.folders.at(i);
        // One file without listed sizes takes the whole output.
        if (folder.fileSizes.isEmpty() && streams.subStreams[std::size_t(i)] == 1)
            folder.fileSizes << folder.decodedSize();
        for (const SevenZipFolder::Coder &coder : folder.coders) {
            if (coder.method == SevenZipMethod::kAes)
                return encrypted();
            // PPMd is left out because its size is that of a model and not of a dictionary.
            // LZMA2's property 40 passes checkCoders() but stands for 4 GiB less one byte, which
            // is over this limit.
            if (coder.method != SevenZipMethod::kPpmd && coder.modelSize() > kMaxDictionary)
                return fail(QStringLiteral("dictionary larger than 7-Zip writes"));
        }
        folders << folder;
    }
    return true;
}

// Entries with data take the folders' files in order, and each folder is told the index of its
// first entry. Empty entries take nothing but still count in the index.
bool HeaderParser::assignFiles(const std::vector<bool> &emptyStream, quint64 files)
{
    QVector<SevenZipFolder> &folders = m_result->m_folders;
    quint64 subStreams = 0;
    for (const SevenZipFolder &folder : folders)
        subStreams += quint64(folder.fileSizes.size());
    quint64 withData = 0;
    for (bool empty : emptyStream)
        withData += !empty;
    // Equal totals guarantee that the loop below always finds another folder with a file left and
    // never runs past the last one.
    if (withData != subStreams)
        return fail(QStringLiteral("entries with data do not match the sub-streams"));
    if (files > 0xFFFFFFFFu)
        return fail(QStringLiteral("too many entries"));
    m_result->m_entryCount = quint32(files);
    int folder = 0;
    int taken = 0;
    for (quint32 index = 0; index < quint32(files); ++index) {
        if (emptyStream[index])
            continue;
        // Repeats because a folder may hold no files. With folders of 2, 0 and 1 files and the
        // second of four entries empty, the first folder starts at entry 0 and the third at entry
        // 3.
        while (taken == folders[folder].fileSizes.size()) {
            ++folder;
            taken = 0;
        }
        if (taken++ == 0)
            folders[folder].firstEntry = index;
    }
    return true;
}
