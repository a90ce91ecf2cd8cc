#pragma once

#include <QByteArray>

// A small PE executable with one section that holds an export directory
// naming one data symbol, for tests of tarvik-channel's PE reader. Each field
// is what the headers claim, so a test can make one of them lie.
struct SyntheticPe
{
    static constexpr quint32 kSectionRva = 0x1000;
    static constexpr quint32 kSectionFileOffset = 0x200;
    static constexpr quint32 kSectionSize = 0x200;
    static constexpr quint32 kBufferOffset = 0x100; // in the section

    bool pe32Plus = true;
    quint16 sectionCount = 1;
    quint32 virtualSize = kSectionSize;
    quint32 rawSize = kSectionSize;
    quint32 exportRva = kSectionRva;
    quint32 exportSize = 0x50;
    quint32 functionCount = 1;
    quint32 nameCount = 1;
    quint32 namesRva = kSectionRva + 0x2c;
    quint16 ordinal = 0;
    quint32 symbolRva = kSectionRva + kBufferOffset;
    QByteArray symbolName = "channelCode";
    QByteArray buffer = "guanwang";
    quint32 checksum = 0;
    // Appended to the file as a signature's certificate table, when not empty.
    QByteArray certificateTable;

    QByteArray bytes() const;
};
