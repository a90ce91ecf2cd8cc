/*
 * Finds where an exported symbol's bytes lie in a PE executable, reading the headers and tables
 * straight from a QIODevice. PeSymbol::find checks the MZ mark, readHeaders then collects the
 * export directory's location and the section list, and findIn searches the export tables with
 * them. The tables hold relative virtual addresses (RVAs), not file positions, so each one goes
 * through fileOffsetOf, which needs the section list complete. The small helpers report failure
 * only by their return value; find, readHeaders and findIn put the text into *error.
 */
#include "pesymbol.h"

#include <QIODevice>
#include <QtEndian>

#include <vector>

namespace {

// The loader takes no more sections than this; a bound keeps every address
// lookup cheap whatever the header claims.
constexpr quint16 kMaxSections = 96;
// Ordinals are 16 bits wide, so no export table names more entries.
constexpr quint32 kMaxNames = 0x10000;

// Position in the DOS header of the 32-bit file offset of the PE signature.
constexpr qint64 kNewHeaderPointer = 0x3c;
constexpr qint64 kFileHeaderSize = 20;
constexpr qint64 kSectionHeaderSize = 40;
// The last field read from the export directory, at 36, is 4 bytes wide and ends exactly here.
constexpr quint32 kExportDirectorySize = 40;
// This magic number selects the layout of the optional header: the 64-bit form has its data
// directories 16 bytes further on than the 32-bit one.
constexpr quint16 kPe32 = 0x10b;
constexpr quint16 kPe32Plus = 0x20b;

// One section reduced to what address translation needs: dataSize bytes from virtualAddress on
// come from the file, starting at fileOffset.
struct Section
{
    quint32 virtualAddress = 0;
    quint32 dataSize = 0; // initialized bytes, as mapped
    quint32 fileOffset = 0;
};

// The address is an RVA; findIn takes a zero in either field to mean that nothing is exported.
struct DataDirectory
{
    quint32 address = 0;
    quint32 size = 0;
};

// Succeeds only with exactly size bytes. A seek past the end may succeed, so it is the length
// comparison that catches a truncated file.
bool readBytes(QIODevice &file, qint64 offset, qint64 size, QByteArray *out)
{
    if (offset < 0 || !file.seek(offset))
        return false;
    *out = file.read(size);
    return out->size() == size;
}

bool readU32(QIODevice &file, qint64 offset, quint32 *out)
{
    QByteArray bytes;
    if (!readBytes(file, offset, 4, &bytes))
        return false;
    *out = qFromLittleEndian<quint32>(bytes.constData());
    return true;
}

// Compares size with the space left after offset instead of adding the two, so no sum can wrap. In
// a file of 1000 bytes, offset 900 takes a size of 100 but not 101.
bool liesInFile(QIODevice &file, quint64 offset, quint64 size)
{
    const quint64 end = quint64(file.size());
    return offset <= end && size <= end - offset;
}

// Does no bounds check: the caller must know that bytes reaches at least offset + 2, or offset + 4
// for u32At.
quint16 u16At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 u32At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The file offset of size bytes at rva, when they all lie in the initialized
// data of one section.
std::optional<qint64> fileOffsetOf(const std::vector<Section> &sections, quint64 rva, quint64 size)
{
    for (const Section &section : sections) {
        // The size test must come before the last subtraction, which would wrap for a size above
        // dataSize. With a section at 0x1000 and a dataSize of 0x200, 4 bytes at 0x11fc are
        // accepted, 0x1fc into its data; at 0x11fd they are not.
        if (rva >= section.virtualAddress && size <= section.dataSize
            && rva - section.virtualAddress <= section.dataSize - size)
            return qint64(section.fileOffset) + qint64(rva - section.virtualAddress);
    }
    return std::nullopt;
}

bool nameMatches(QIODevice &file, const std::vector<Section> &sections, quint64 rva, const QByteArray &expected)
{
    // One byte more than the name: the terminating zero must be there too.
    const std::optional<qint64> offset = fileOffsetOf(sections, rva, quint64(expected.size()) + 1);
    QByteArray bytes;
    // As exactly one byte more than the name was read, the two tests together mean equality:
    // looking for "abc", a stored "abcd" fails on its last byte. An unreadable name counts as no
    // match, and the search goes on.
    return offset && readBytes(file, *offset, expected.size() + 1, &bytes) && bytes.startsWith(expected)
           && bytes.endsWith('\0');
}

struct Headers
{
    DataDirectory exports;
    std::vector<Section> sections;
};

// The export data directory and the section table; every section's raw data
// is in the file.
std::optional<Headers> readHeaders(QIODevice &file, QString *error)
{
    // This lambda and the next set *error and return nullopt, so a failing check can return their
    // result directly.
    const auto truncated = [error] {
        *error = QStringLiteral("not a complete PE executable (truncated or damaged)");
        return std::nullopt;
    };
    const auto malformed = [error](const QString &what) {
        *error = QStringLiteral("malformed PE header: %1").arg(what);
        return std::nullopt;
    };
    quint32 peOffset = 0;
    QByteArray signature;
    QByteArray fileHeader;
    if (!readU32(file, kNewHeaderPointer, &peOffset) || !readBytes(file, peOffset, 4, &signature))
        return truncated();
    if (signature != QByteArray("PE\0\0", 4))
        return malformed(QStringLiteral("no PE signature"));
    // Widened before the addition, since a peOffset near the 32-bit limit would otherwise wrap
    // round to the start of the file.
    if (!readBytes(file, qint64(peOffset) + 4, kFileHeaderSize, &fileHeader))
        return truncated();
    const quint16 sectionCount = u16At(fileHeader, 2);
    const quint16 optionalSize = u16At(fileHeader, 16);
    if (sectionCount > kMaxSections)
        return malformed(QStringLiteral("%1 sections").arg(sectionCount));

    // The optional header follows the 4-byte signature and the file header: a peOffset of 0x80
    // puts it at 0x98.
    const qint64 optionalOffset = qint64(peOffset) + 4 + kFileHeaderSize;
    QByteArray optional;
    if (!readBytes(file, optionalOffset, optionalSize, &optional))
        return truncated();
    if (optional.size() < 2)
        return malformed(QStringLiteral("no optional header"));
    const quint16 magic = u16At(optional, 0);
    if (magic != kPe32 && magic != kPe32Plus)
        return malformed(QStringLiteral("unknown optional header type 0x%1").arg(magic, 0, 16));
    // Offset of the directory count. The export entry comes first after it, address at +4 and size
    // at +8, so a PE32 header must reach byte 104. A count of zero is no error here: exports stays
    // zero and findIn reports the symbol as missing.
    const int directoryCountAt = magic == kPe32 ? 92 : 108;
    Headers headers;
    if (optional.size() >= directoryCountAt + 4 && u32At(optional, directoryCountAt) > 0) {
        if (optional.size() < directoryCountAt + 12)
            return malformed(QStringLiteral("optional header too short"));
        headers.exports = {u32At(optional, directoryCountAt + 4), u32At(optional, directoryCountAt + 8)};
    }

    QByteArray table;
    // The table starts where the declared optional header size ends, whatever part of that header
    // was used above.
    if (!readBytes(file, optionalOffset + optionalSize, sectionCount * kSectionHeaderSize, &table))
        return truncated();
    for (int i = 0; i < sectionCount; ++i) {
        const int at = i * int(kSectionHeaderSize);
        const quint32 virtualSize = u32At(table, at + 8);
        const quint32 rawSize = u32At(table, at + 16);
        const quint32 rawOffset = u32At(table, at + 20);
        // A section without raw data has no bytes in the file, so its offset is not checked; its
        // dataSize becomes 0 and no symbol can be placed in it.
        if (rawSize != 0 && !liesInFile(file, rawOffset, rawSize))
            return truncated();
        // Raw data past the virtual size is file alignment padding, not mapped.
        const quint32 dataSize = virtualSize == 0 ? rawSize : qMin(virtualSize, rawSize);
        // A virtual size of 0x3000 with 0x1400 raw bytes gives a dataSize of 0x1400: the
        // zero-filled rest exists only in memory.
        headers.sections.push_back({u32At(table, at + 12), dataSize, rawOffset});
    }
    return headers;
}

std::optional<PeSymbol> findIn(QIODevice &file, const Headers &headers, const QByteArray &name, quint32 size,
                               QString *error)
{
    const QString symbol = QString::fromLatin1(name);
    const DataDirectory &exports = headers.exports;
    if (exports.address == 0 || exports.size == 0) {
        *error = QStringLiteral("no exported symbol %1").arg(symbol);
        return std::nullopt;
    }
    const std::optional<qint64> directoryOffset = fileOffsetOf(headers.sections, exports.address, kExportDirectorySize);
    QByteArray directory;
    if (!directoryOffset || !readBytes(file, *directoryOffset, kExportDirectorySize, &directory)) {
        *error = QStringLiteral("the export directory does not lie in file data");
        return std::nullopt;
    }
    const quint32 functionCount = u32At(directory, 20);
    const quint32 nameCount = u32At(directory, 24);
    // Checked before the tables are read, which keeps them to 256 KiB of name addresses and 128
    // KiB of ordinals.
    if (nameCount > kMaxNames) {
        *error = QStringLiteral("the export directory claims %1 names").arg(nameCount);
        return std::nullopt;
    }
    // The two tables run in parallel: entry i of each describes the same export.
    const std::optional<qint64> namesOffset = fileOffsetOf(headers.sections, u32At(directory, 32), nameCount * 4ULL);
    const std::optional<qint64> ordinalsOffset = fileOffsetOf(headers.sections, u32At(directory, 36), nameCount * 2ULL);
    QByteArray names;
    QByteArray ordinals;
    if (!namesOffset || !ordinalsOffset || !readBytes(file, *namesOffset, nameCount * 4LL, &names)
        || !readBytes(file, *ordinalsOffset, nameCount * 2LL, &ordinals)) {
        *error = QStringLiteral("the export name tables do not lie in file data");
        return std::nullopt;
    }
    // A linear scan does not depend on the names being sorted. The first match decides: a failure
    // after it ends the search.
    for (quint32 i = 0; i < nameCount; ++i) {
        if (!nameMatches(file, headers.sections, u32At(names, int(i * 4)), name))
            continue;
        // This is a direct index into the address table, without the ordinal base: ordinal 3 is
        // read 12 bytes into it.
        const quint16 ordinal = u16At(ordinals, int(i * 2));
        quint32 rva = 0;
        const std::optional<qint64> entry =
            ordinal < functionCount ? fileOffsetOf(headers.sections, u32At(directory, 28) + 4ULL * ordinal, 4)
                                    : std::nullopt;
        if (!entry || !readU32(file, *entry, &rva)) {
            *error = QStringLiteral("the export address of %1 does not lie in file data").arg(symbol);
            return std::nullopt;
        }
        // An address inside the export directory's own range points to text naming another
        // module's symbol, so there is no data here to locate.
        if (rva >= exports.address && rva - exports.address < exports.size) {
            *error = QStringLiteral("symbol %1 is forwarded to another module").arg(symbol);
            return std::nullopt;
        }
        const std::optional<qint64> offset = fileOffsetOf(headers.sections, rva, size);
        if (!offset) {
            *error = QStringLiteral("symbol %1 does not have %2 bytes of initialized data in one section of the file")
                         .arg(symbol)
                         .arg(size);
            return std::nullopt;
        }
        return PeSymbol{*offset, size};
    }
    *error = QStringLiteral("no exported symbol %1").arg(symbol);
    return std::nullopt;
}

} // namespace

std::optional<PeSymbol> PeSymbol::find(QIODevice &file, const QByteArray &name, quint32 size, QString *error)
{
    QByteArray magic;
    if (!readBytes(file, 0, 2, &magic) || magic != "MZ") {
        *error = QStringLiteral("not a PE file");
        return std::nullopt;
    }
    const std::optional<Headers> headers = readHeaders(file, error);
    if (!headers)
        return std::nullopt;
    return findIn(file, *headers, name, size, error);
}
