#include "syntheticpe.h"

#include <QtEndian>

namespace {

// Through replace(), which knows the array's size: GCC's sanitizer builds
// see a write through data() as overflowing the array's header.
template<typename T> void put(QByteArray *bytes, int offset, T value)
{
    const T little = qToLittleEndian(value);
    bytes->replace(offset, int(sizeof little), reinterpret_cast<const char *>(&little), int(sizeof little));
}

void put16(QByteArray *bytes, int offset, quint16 value)
{
    put(bytes, offset, value);
}

void put32(QByteArray *bytes, int offset, quint32 value)
{
    put(bytes, offset, value);
}

} // namespace

QByteArray SyntheticPe::bytes() const
{
    constexpr int kPeHeader = 0x40;
    constexpr int kOptionalHeader = kPeHeader + 24;
    const quint16 optionalSize = pe32Plus ? 240 : 224;
    const int sectionTable = kOptionalHeader + optionalSize;
    const int directories = kOptionalHeader + (pe32Plus ? 112 : 96);
    const int section = int(kSectionFileOffset);

    QByteArray pe(int(kSectionFileOffset + kSectionSize), '\0');
    pe.replace(0, 2, "MZ");
    put32(&pe, 0x3c, kPeHeader);
    pe.replace(kPeHeader, 4, QByteArray("PE\0\0", 4));
    put16(&pe, kPeHeader + 4, pe32Plus ? 0x8664 : 0x14c);
    put16(&pe, kPeHeader + 6, sectionCount);
    put16(&pe, kPeHeader + 20, optionalSize);
    put16(&pe, kOptionalHeader, pe32Plus ? 0x20b : 0x10b);
    put32(&pe, directories - 4, 16); // NumberOfRvaAndSizes
    put32(&pe, directories, exportRva);
    put32(&pe, directories + 4, exportSize);
    put32(&pe, kOptionalHeader + 64, checksum);

    pe.replace(sectionTable, 6, ".edata");
    put32(&pe, sectionTable + 8, virtualSize);
    put32(&pe, sectionTable + 12, kSectionRva);
    put32(&pe, sectionTable + 16, rawSize);
    put32(&pe, sectionTable + 20, kSectionFileOffset);

    // Export directory, then its address, name pointer and ordinal tables
    // and the name, all in the first 0x50 bytes of the section.
    put32(&pe, section + 16, 1); // ordinal base
    put32(&pe, section + 20, functionCount);
    put32(&pe, section + 24, nameCount);
    put32(&pe, section + 28, kSectionRva + 0x28);
    put32(&pe, section + 32, namesRva);
    put32(&pe, section + 36, kSectionRva + 0x30);
    put32(&pe, section + 0x28, symbolRva);
    put32(&pe, section + 0x2c, kSectionRva + 0x40);
    put16(&pe, section + 0x30, ordinal);
    pe.replace(section + 0x40, symbolName.size(), symbolName);
    pe.replace(section + int(kBufferOffset), buffer.size(), buffer);
    if (!certificateTable.isEmpty()) {
        // The security directory holds a file offset, not an address.
        put32(&pe, directories + 32, quint32(pe.size()));
        put32(&pe, directories + 36, quint32(certificateTable.size()));
        pe.append(certificateTable);
    }
    return pe;
}
