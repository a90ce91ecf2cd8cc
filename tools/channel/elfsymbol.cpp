/*
 * Looks up a symbol in the dynamic symbol table of an ELF file and converts its address into an
 * offset in the file. ElfSymbol::find() checks the identification bytes and chooses the 32-bit or
 * 64-bit structures, and findIn() then runs the same steps for either. The file is checked for
 * completeness before the symbol tables are walked, so a truncated installer is reported as such
 * and not as a missing symbol.
 */
#include "elfsymbol.h"

#include <QIODevice>

#include <elf.h>

#include <cstring>

namespace {

// Copies raw bytes into out, so T must be a plain structure. After a short read out may be partly
// filled and must not be used.
template<typename T> bool readAt(QIODevice &file, qint64 offset, T *out)
{
    return offset >= 0 && file.seek(offset) && file.read(reinterpret_cast<char *>(out), sizeof(T)) == qint64(sizeof(T));
}

// For channelCode it reads 12 bytes, so a longer name such as channelCode2 does not match.
bool readName(QIODevice &file, qint64 offset, const QByteArray &expected)
{
    if (offset < 0 || !file.seek(offset))
        return false;
    // One byte more than the name: the terminating zero must be there too.
    const QByteArray bytes = file.read(expected.size() + 1);
    return bytes.size() == expected.size() + 1 && bytes.startsWith(expected) && bytes.at(expected.size()) == '\0';
}

bool liesInFile(QIODevice &file, quint64 offset, quint64 size)
{
    const quint64 end = quint64(file.size());
    // Subtracts instead of adding, because offset + size could wrap around. With end 100, offset
    // 90 and size 2^64 - 50 the sum would be 40 and look fine, but the size is not within the
    // remaining 10.
    return offset <= end && size <= end - offset;
}

// Every header table, segment and section the headers promise is in the file.
template<typename Ehdr, typename Phdr, typename Shdr> bool isCompleteExecutable(QIODevice &file, const Ehdr &header)
{
    // ET_DYN is accepted because position-independent executables carry that type, not ET_EXEC.
    // The counts are widened before the multiplication, so the table sizes cannot overflow.
    if ((header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_phentsize != sizeof(Phdr)
        || !liesInFile(file, header.e_phoff, quint64(header.e_phnum) * sizeof(Phdr))
        || !liesInFile(file, header.e_shoff, quint64(header.e_shnum) * sizeof(Shdr)))
        return false;
    for (quint32 i = 0; i < header.e_phnum; ++i) {
        Phdr segment{};
        if (!readAt(file, qint64(header.e_phoff + i * sizeof(Phdr)), &segment)
            || !liesInFile(file, segment.p_offset, segment.p_filesz))
            return false;
    }
    for (quint32 i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        // SHT_NOBITS sections such as .bss take up no space in the file, so their size may exceed
        // it.
        if (!readAt(file, qint64(header.e_shoff + i * sizeof(Shdr)), &section)
            || (section.sh_type != SHT_NOBITS && !liesInFile(file, section.sh_offset, section.sh_size)))
            return false;
    }
    return true;
}

template<typename Ehdr, typename Phdr, typename Shdr, typename Sym>
std::optional<ElfSymbol> findIn(QIODevice &file, const QByteArray &name, QString *error)
{
    Ehdr header{};
    // Sections are reached by multiples of sizeof(Shdr), which is right only if the file uses the
    // same entry size.
    if (!readAt(file, 0, &header) || header.e_shentsize != sizeof(Shdr)) {
        *error = QStringLiteral("malformed ELF header");
        return std::nullopt;
    }
    if (!isCompleteExecutable<Ehdr, Phdr, Shdr>(file, header)) {
        *error = QStringLiteral("not a complete ELF executable (truncated or damaged)");
        return std::nullopt;
    }
    // Checks the index as well, since sh_link and st_shndx are values from the file and may point
    // past the table.
    const auto section = [&](quint32 index, Shdr *out) {
        return index < header.e_shnum
               && readAt(file, qint64(header.e_shoff) + qint64(index) * qint64(sizeof(Shdr)), out);
    };
    for (quint32 i = 0; i < header.e_shnum; ++i) {
        Shdr symbols{};
        Shdr strings{};
        // The sh_link of a dynamic symbol table is the index of the string table with its names. A
        // section that does not fit is passed over, not treated as an error.
        if (!section(i, &symbols) || symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Sym)
            || !section(symbols.sh_link, &strings))
            continue;
        for (quint64 s = 0; s < symbols.sh_size / sizeof(Sym); ++s) {
            Sym symbol{};
            if (!readAt(file, qint64(symbols.sh_offset + s * sizeof(Sym)), &symbol))
                break;
            // SHN_UNDEF marks a symbol that is imported, and numbers from SHN_LORESERVE up, such
            // as SHN_ABS, are not section indexes. Neither has data to locate here.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE
                || !readName(file, qint64(strings.sh_offset + symbol.st_name), name))
                continue;
            Shdr data{};
            // The symbol has to lie wholly inside its section. st_size is compared with sh_size
            // first, so the later sh_size - st_size cannot drop below zero and wrap.
            if (!section(symbol.st_shndx, &data) || data.sh_type == SHT_NOBITS || symbol.st_value < data.sh_addr
                || symbol.st_size > data.sh_size || symbol.st_value - data.sh_addr > data.sh_size - symbol.st_size) {
                *error = QStringLiteral("symbol %1 does not lie in file data").arg(QString::fromLatin1(name));
                return std::nullopt;
            }
            // The distance from the start of the section is the same in memory and in the file:
            // with sh_addr 0x4000, sh_offset 0x3000 and st_value 0x4010 the offset is 0x3010.
            const qint64 offset = qint64(data.sh_offset + (symbol.st_value - data.sh_addr));
            if (offset + qint64(symbol.st_size) > file.size()) {
                *error = QStringLiteral("symbol %1 lies beyond the end of the file").arg(QString::fromLatin1(name));
                return std::nullopt;
            }
            return ElfSymbol{offset, symbol.st_size};
        }
    }
    *error = QStringLiteral("no exported symbol %1").arg(QString::fromLatin1(name));
    // Also the result when the file has no dynamic symbol table.
    return std::nullopt;
}

} // namespace

std::optional<ElfSymbol> ElfSymbol::find(QIODevice &file, const QByteArray &name, QString *error)
{
    // These first bytes have the same layout in both classes, so they can be read before the class
    // is known.
    unsigned char ident[EI_NIDENT]{};
    if (!readAt(file, 0, &ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        *error = QStringLiteral("not an ELF file");
        return std::nullopt;
    }
    // Fields are used as they are read, without swapping bytes, so the other byte order would give
    // wrong numbers.
    if (ident[EI_DATA] != ELFDATA2LSB) {
        *error = QStringLiteral("only little-endian ELF files are supported");
        return std::nullopt;
    }
    if (ident[EI_CLASS] == ELFCLASS64)
        return findIn<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>(file, name, error);
    if (ident[EI_CLASS] == ELFCLASS32)
        return findIn<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>(file, name, error);
    *error = QStringLiteral("unknown ELF class");
    return std::nullopt;
}
