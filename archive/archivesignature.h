#pragma once

#include <QtGlobal>

#include <optional>

class QIODevice;

// The 32 bytes a 7z archive starts with: signature, version, their own CRC,
// then where the next header lies behind them, its size and its CRC.
struct SevenZipStartHeader
{
    static constexpr int kSize = 32;

    quint8 majorVersion = 0;
    bool intact = false; // its own CRC matches
    quint64 nextHeaderOffset = 0;
    quint64 nextHeaderSize = 0;
    quint32 nextHeaderCrc = 0;
};

// The start header when device starts like a 7z archive. device: open for
// reading, left at position 0.
std::optional<SevenZipStartHeader> readSevenZipStart(QIODevice *device);

