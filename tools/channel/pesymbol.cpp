#include "pesymbol.h"

#include <QIODevice>
#include <QtEndian>

#include <vector>

namespace {

// Ordinals are 16 bits wide, so no export table names more entries.
constexpr quint32 kMaxNames = 0x10000;

constexpr quint32 kExportDirectorySize = 40;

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
std::optional<qint64> fileOffsetOf(const std::vector<PeSection> &sections, quint64 rva, quint64 size)
{
    for (const PeSection &section : sections) {
        if (rva >= section.virtualAddress && size <= section.dataSize
            && rva - section.virtualAddress <= section.dataSize - size)
            return qint64(section.fileOffset) + qint64(rva - section.virtualAddress);
    }
    return std::nullopt;
}

bool nameMatches(QIODevice &file, const std::vector<PeSection> &sections, quint64 rva, const QByteArray &expected)
{
    // One byte more than the name: the terminating zero must be there too.
    const std::optional<qint64> offset = fileOffsetOf(sections, rva, quint64(expected.size()) + 1);
    QByteArray bytes;
    return offset && readBytes(file, *offset, expected.size() + 1, &bytes) && bytes.startsWith(expected)
           && bytes.endsWith('\0');
}

} // namespace

std::optional<PeSymbol> PeSymbol::find(QIODevice &file, const PeHeaders &headers, const QByteArray &name, quint32 size,
                                       QString *error)
{
    const QString symbol = QString::fromLatin1(name);
    const PeDataDirectory &exports = headers.exports;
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
    if (nameCount > kMaxNames) {
        *error = QStringLiteral("the export directory claims %1 names").arg(nameCount);
        return std::nullopt;
    }
    const std::optional<qint64> namesOffset = fileOffsetOf(headers.sections, u32At(directory, 32), nameCount * 4ULL);
    const std::optional<qint64> ordinalsOffset = fileOffsetOf(headers.sections, u32At(directory, 36), nameCount * 2ULL);
    QByteArray names;
    QByteArray ordinals;
    if (!namesOffset || !ordinalsOffset || !readBytes(file, *namesOffset, nameCount * 4LL, &names)
        || !readBytes(file, *ordinalsOffset, nameCount * 2LL, &ordinals)) {
        *error = QStringLiteral("the export name tables do not lie in file data");
        return std::nullopt;
    }
    for (quint32 i = 0; i < nameCount; ++i) {
        if (!nameMatches(file, headers.sections, u32At(names, int(i * 4)), name))
            continue;
        const quint16 ordinal = u16At(ordinals, int(i * 2));
        quint32 rva = 0;
        const std::optional<qint64> entry =
            ordinal < functionCount ? fileOffsetOf(headers.sections, u32At(directory, 28) + 4ULL * ordinal, 4)
                                    : std::nullopt;
        if (!entry || !readU32(file, *entry, &rva)) {
            *error = QStringLiteral("the export address of %1 does not lie in file data").arg(symbol);
            return std::nullopt;
        }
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

std::optional<PeSymbol> PeSymbol::find(QIODevice &file, const QByteArray &name, quint32 size, QString *error)
{
    QByteArray magic;
    if (!readBytes(file, 0, 2, &magic) || magic != "MZ") {
        *error = QStringLiteral("not a PE file");
        return std::nullopt;
    }
    const std::optional<PeHeaders> headers = PeHeaders::read(file, error);
    if (!headers)
        return std::nullopt;
    return find(file, *headers, name, size, error);
}
