#pragma once

#include <QString>

#include <optional>
#include <vector>

class QIODevice;

struct PeDataDirectory
{
    quint32 address = 0;
    quint32 size = 0;
};

struct PeSection
{
    quint32 virtualAddress = 0;
    quint32 dataSize = 0; // initialized bytes, as mapped
    quint32 fileOffset = 0;
};

// What tarvik-channel needs of a PE (Windows) executable's headers. Every
// section's raw data lies in the file.
struct PeHeaders
{
    PeDataDirectory exports;
    // The Authenticode signature. Unlike other directories, its address is a
    // file offset: the table is appended to the image, not mapped.
    PeDataDirectory certificates;
    qint64 certificatesEntryOffset = -1; // -1: the header has no such entry
    qint64 checksumOffset = 0;
    quint32 checksum = 0;
    std::vector<PeSection> sections;

    bool isSigned() const { return certificates.size != 0; }

    static std::optional<PeHeaders> read(QIODevice &file, QString *error);
};
