/*
 * Decodes the little-endian fields at fixed offsets in a device's first 32 bytes; a CRC mismatch
 * still yields a header, with intact false, while a failed seek, a short read or another signature
 * yields none.
 */
#include "archivesignature.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <lzma.h>

namespace {

// No terminating zero, so sizeof gives exactly the six bytes to compare.
constexpr char kSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
constexpr int kMajorVersionAt = 6;
constexpr int kCrcAt = 8;
constexpr int kNextHeaderOffsetAt = 12;
constexpr int kNextHeaderSizeAt = 20;
constexpr int kNextHeaderCrcAt = 28;

} // namespace

std::optional<SevenZipStartHeader> readSevenZipStart(QIODevice *device)
{
    if (!device->seek(0))
        return std::nullopt;
    const QByteArray start = device->read(SevenZipStartHeader::kSize);
    // Rewound before the checks, so a rejected device is at its start too.
    device->seek(0);
    if (start.size() < SevenZipStartHeader::kSize
        || !start.startsWith(QByteArray::fromRawData(kSignature, sizeof kSignature)))
        return std::nullopt;
    const char *bytes = start.constData();
    SevenZipStartHeader header;
    header.majorVersion = quint8(bytes[kMajorVersionAt]);
    const auto covered = reinterpret_cast<const uint8_t *>(bytes + kNextHeaderOffsetAt);
    // Covers the 20 bytes from 12 to 31; the version at 6 lies outside, so intact says nothing
    // about it.
    header.intact = lzma_crc32(covered, SevenZipStartHeader::kSize - kNextHeaderOffsetAt, 0)
                    == qFromLittleEndian<quint32>(bytes + kCrcAt);
    header.nextHeaderOffset = qFromLittleEndian<quint64>(bytes + kNextHeaderOffsetAt);
    header.nextHeaderSize = qFromLittleEndian<quint64>(bytes + kNextHeaderSizeAt);
    header.nextHeaderCrc = qFromLittleEndian<quint32>(bytes + kNextHeaderCrcAt);
    return header;
}

