#include "archivesignature.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

namespace {

// The 7z start header: signature, version, CRC, then where the header lies
// after these 32 bytes and how long it is.
constexpr char kSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
constexpr int kStartHeaderSize = 32;
constexpr int kNextHeaderOffsetAt = 12;
constexpr int kNextHeaderSizeAt = 20;

} // namespace

bool isCutShortSevenZip(QIODevice *device)
{
    if (!device->seek(0))
        return false;
    const QByteArray start = device->read(kStartHeaderSize);
    device->seek(0);
    if (start.size() < kStartHeaderSize || !start.startsWith(QByteArray::fromRawData(kSignature, sizeof kSignature)))
        return false;
    const quint64 offset = qFromLittleEndian<quint64>(start.constData() + kNextHeaderOffsetAt);
    const quint64 size = qFromLittleEndian<quint64>(start.constData() + kNextHeaderSizeAt);
    const quint64 available = quint64(device->size()) - kStartHeaderSize;
    return offset > available || size > available - offset;
}
