#include "peheaders.h"

#include <QIODevice>
#include <QtEndian>

namespace {

// The loader takes no more sections than this; a bound keeps every address
// lookup cheap whatever the header claims.
constexpr quint16 kMaxSections = 96;

constexpr qint64 kNewHeaderPointer = 0x3c;
constexpr qint64 kFileHeaderSize = 20;
constexpr qint64 kSectionHeaderSize = 40;
constexpr quint16 kPe32 = 0x10b;
constexpr quint16 kPe32Plus = 0x20b;
constexpr int kChecksumAt = 64; // in the optional header, PE32 and PE32+ alike
constexpr int kDirectoryEntrySize = 8;
constexpr quint32 kCertificatesIndex = 4;

bool readBytes(QIODevice &file, qint64 offset, qint64 size, QByteArray *out)
{
    if (offset < 0 || !file.seek(offset))
        return false;
    *out = file.read(size);
    return out->size() == size;
}

bool liesInFile(QIODevice &file, quint64 offset, quint64 size)
{
    const quint64 end = quint64(file.size());
    return offset <= end && size <= end - offset;
}

quint16 u16At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 u32At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

PeDataDirectory directoryAt(const QByteArray &optional, int offset)
{
    return {u32At(optional, offset), u32At(optional, offset + 4)};
}

} // namespace

std::optional<PeHeaders> PeHeaders::read(QIODevice &file, QString *error)
{
    const auto truncated = [error] {
        *error = QStringLiteral("not a complete PE executable (truncated or damaged)");
        return std::nullopt;
    };
    const auto malformed = [error](const QString &what) {
        *error = QStringLiteral("malformed PE header: %1").arg(what);
        return std::nullopt;
    };
    QByteArray pointer;
    QByteArray signature;
    QByteArray fileHeader;
    if (!readBytes(file, kNewHeaderPointer, 4, &pointer))
        return truncated();
    const quint32 peOffset = u32At(pointer, 0);
    if (!readBytes(file, peOffset, 4, &signature))
        return truncated();
    if (signature != QByteArray("PE\0\0", 4))
        return malformed(QStringLiteral("no PE signature"));
    if (!readBytes(file, qint64(peOffset) + 4, kFileHeaderSize, &fileHeader))
        return truncated();
    const quint16 sectionCount = u16At(fileHeader, 2);
    const quint16 optionalSize = u16At(fileHeader, 16);
    if (sectionCount > kMaxSections)
        return malformed(QStringLiteral("%1 sections").arg(sectionCount));

    const qint64 optionalOffset = qint64(peOffset) + 4 + kFileHeaderSize;
    QByteArray optional;
    if (!readBytes(file, optionalOffset, optionalSize, &optional))
        return truncated();
    if (optional.size() < 2)
        return malformed(QStringLiteral("no optional header"));
    const quint16 magic = u16At(optional, 0);
    if (magic != kPe32 && magic != kPe32Plus)
        return malformed(QStringLiteral("unknown optional header type 0x%1").arg(magic, 0, 16));
    if (optional.size() < kChecksumAt + 4)
        return malformed(QStringLiteral("optional header too short"));
    PeHeaders headers;
    headers.checksumOffset = optionalOffset + kChecksumAt;
    headers.checksum = u32At(optional, kChecksumAt);
    const int directoryCountAt = magic == kPe32 ? 92 : 108;
    const int directoriesAt = directoryCountAt + 4;
    const quint32 directoryCount = optional.size() >= directoriesAt ? u32At(optional, directoryCountAt) : 0;
    if (directoryCount > 0) {
        if (optional.size() < directoriesAt + kDirectoryEntrySize)
            return malformed(QStringLiteral("optional header too short"));
        headers.exports = directoryAt(optional, directoriesAt);
    }
    const int certificatesAt = directoriesAt + int(kCertificatesIndex) * kDirectoryEntrySize;
    if (directoryCount > kCertificatesIndex && optional.size() >= certificatesAt + kDirectoryEntrySize) {
        headers.certificates = directoryAt(optional, certificatesAt);
        headers.certificatesEntryOffset = optionalOffset + certificatesAt;
        if (headers.isSigned() && !liesInFile(file, headers.certificates.address, headers.certificates.size))
            return truncated();
    }

    QByteArray table;
    if (!readBytes(file, optionalOffset + optionalSize, sectionCount * kSectionHeaderSize, &table))
        return truncated();
    for (int i = 0; i < sectionCount; ++i) {
        const int at = i * int(kSectionHeaderSize);
        const quint32 virtualSize = u32At(table, at + 8);
        const quint32 rawSize = u32At(table, at + 16);
        const quint32 rawOffset = u32At(table, at + 20);
        if (rawSize != 0 && !liesInFile(file, rawOffset, rawSize))
            return truncated();
        // Raw data past the virtual size is file alignment padding, not mapped.
        const quint32 dataSize = virtualSize == 0 ? rawSize : qMin(virtualSize, rawSize);
        headers.sections.push_back({u32At(table, at + 12), dataSize, rawOffset});
    }
    return headers;
}
