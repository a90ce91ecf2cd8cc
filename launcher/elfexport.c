#include "elfexport.h"

#include <elf.h>
#include <string.h>

const char elfNoSuchSymbol[] = "no exported symbol";
const char elfSymbolOutsideData[] = "symbol does not lie in file data";
const char elfSymbolBeyondEnd[] = "symbol lies beyond the end of the file";

/* The fields read of either class, widened to 64 bits. */
struct Header
{
    int wide;
    uint16_t type, phentsize, phnum, shentsize, shnum;
    uint64_t phoff, shoff;
};

struct Section
{
    uint32_t type, link;
    uint64_t addr, offset, size, entsize;
};

struct Symbol
{
    uint32_t name;
    uint16_t shndx;
    uint64_t value, size;
};

static int liesInFile(const struct ElfFile *file, uint64_t offset, uint64_t size)
{
    return offset <= file->size && size <= file->size - offset;
}

static int readAt(const struct ElfFile *file, uint64_t offset, void *out, size_t size)
{
    return liesInFile(file, offset, size) && file->read(file->context, offset, out, size);
}

static int readHeader(const struct ElfFile *file, int wide, struct Header *out)
{
    out->wide = wide;
    if (wide) {
        Elf64_Ehdr header;
        if (!readAt(file, 0, &header, sizeof header))
            return 0;
        out->type = header.e_type, out->phentsize = header.e_phentsize, out->phnum = header.e_phnum;
        out->shentsize = header.e_shentsize, out->shnum = header.e_shnum;
        out->phoff = header.e_phoff, out->shoff = header.e_shoff;
        return header.e_shentsize == sizeof(Elf64_Shdr);
    }
    Elf32_Ehdr header;
    if (!readAt(file, 0, &header, sizeof header))
        return 0;
    out->type = header.e_type, out->phentsize = header.e_phentsize, out->phnum = header.e_phnum;
    out->shentsize = header.e_shentsize, out->shnum = header.e_shnum;
    out->phoff = header.e_phoff, out->shoff = header.e_shoff;
    return header.e_shentsize == sizeof(Elf32_Shdr);
}

static uint64_t segmentSize(const struct Header *header)
{
    return header->wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
}

static uint64_t sectionSize(const struct Header *header)
{
    return header->wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
}

static uint64_t symbolSize(const struct Header *header)
{
    return header->wide ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
}

static int segmentInFile(const struct ElfFile *file, const struct Header *header, uint32_t index)
{
    const uint64_t at = header->phoff + index * segmentSize(header);
    if (header->wide) {
        Elf64_Phdr segment;
        return readAt(file, at, &segment, sizeof segment) && liesInFile(file, segment.p_offset, segment.p_filesz);
    }
    Elf32_Phdr segment;
    return readAt(file, at, &segment, sizeof segment) && liesInFile(file, segment.p_offset, segment.p_filesz);
}

static int readSection(const struct ElfFile *file, const struct Header *header, uint32_t index, struct Section *out)
{
    if (index >= header->shnum)
        return 0;
    const uint64_t at = header->shoff + index * sectionSize(header);
    if (header->wide) {
        Elf64_Shdr section;
        if (!readAt(file, at, &section, sizeof section))
            return 0;
        out->type = section.sh_type, out->link = section.sh_link, out->addr = section.sh_addr;
        out->offset = section.sh_offset, out->size = section.sh_size, out->entsize = section.sh_entsize;
        return 1;
    }
    Elf32_Shdr section;
    if (!readAt(file, at, &section, sizeof section))
        return 0;
    out->type = section.sh_type, out->link = section.sh_link, out->addr = section.sh_addr;
    out->offset = section.sh_offset, out->size = section.sh_size, out->entsize = section.sh_entsize;
    return 1;
}

static int readSymbol(const struct ElfFile *file, const struct Header *header, uint64_t at, struct Symbol *out)
{
    if (header->wide) {
        Elf64_Sym symbol;
        if (!readAt(file, at, &symbol, sizeof symbol))
            return 0;
        out->name = symbol.st_name, out->shndx = symbol.st_shndx;
        out->value = symbol.st_value, out->size = symbol.st_size;
        return 1;
    }
    Elf32_Sym symbol;
    if (!readAt(file, at, &symbol, sizeof symbol))
        return 0;
    out->name = symbol.st_name, out->shndx = symbol.st_shndx;
    out->value = symbol.st_value, out->size = symbol.st_size;
    return 1;
}

/* Every header table, segment and section the headers promise is in the file. */
static int isCompleteExecutable(const struct ElfFile *file, const struct Header *header)
{
    if ((header->type != ET_EXEC && header->type != ET_DYN) || header->phentsize != segmentSize(header)
        || !liesInFile(file, header->phoff, header->phnum * segmentSize(header))
        || !liesInFile(file, header->shoff, header->shnum * sectionSize(header)))
        return 0;
    for (uint32_t i = 0; i < header->phnum; ++i) {
        if (!segmentInFile(file, header, i))
            return 0;
    }
    for (uint32_t i = 0; i < header->shnum; ++i) {
        struct Section section;
        if (!readSection(file, header, i, &section)
            || (section.type != SHT_NOBITS && !liesInFile(file, section.offset, section.size)))
            return 0;
    }
    return 1;
}

/* The name at offset is name, its terminating zero included. */
static int nameIs(const struct ElfFile *file, uint64_t offset, const char *name)
{
    char bytes[256];
    const size_t length = strlen(name) + 1;
    return length <= sizeof bytes && readAt(file, offset, bytes, length) && memcmp(bytes, name, length) == 0;
}

static const char *place(const struct ElfFile *file, const struct Header *header, const struct Symbol *symbol,
                         uint64_t *offset, uint64_t *size)
{
    struct Section data;
    if (!readSection(file, header, symbol->shndx, &data) || data.type == SHT_NOBITS || symbol->value < data.addr
        || symbol->size > data.size || symbol->value - data.addr > data.size - symbol->size)
        return elfSymbolOutsideData;
    *offset = data.offset + (symbol->value - data.addr);
    *size = symbol->size;
    return liesInFile(file, *offset, *size) ? NULL : elfSymbolBeyondEnd;
}

const char *elfFindExport(const struct ElfFile *file, const char *name, uint64_t *offset, uint64_t *size)
{
    unsigned char ident[EI_NIDENT];
    if (!readAt(file, 0, ident, sizeof ident) || memcmp(ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (ident[EI_DATA] != ELFDATA2LSB)
        return "only little-endian ELF files are supported";
    if (ident[EI_CLASS] != ELFCLASS64 && ident[EI_CLASS] != ELFCLASS32)
        return "unknown ELF class";
    struct Header header;
    if (!readHeader(file, ident[EI_CLASS] == ELFCLASS64, &header))
        return "malformed ELF header";
    if (!isCompleteExecutable(file, &header))
        return "not a complete ELF executable (truncated or damaged)";
    for (uint32_t i = 0; i < header.shnum; ++i) {
        struct Section symbols, strings;
        if (!readSection(file, &header, i, &symbols) || symbols.type != SHT_DYNSYM
            || symbols.entsize != symbolSize(&header) || !readSection(file, &header, symbols.link, &strings))
            continue;
        for (uint64_t s = 0; s < symbols.size / symbols.entsize; ++s) {
            struct Symbol symbol;
            if (!readSymbol(file, &header, symbols.offset + s * symbols.entsize, &symbol))
                break;
            if (symbol.shndx != SHN_UNDEF && symbol.shndx < SHN_LORESERVE
                && nameIs(file, strings.offset + symbol.name, name))
                return place(file, &header, &symbol, offset, size);
        }
    }
    return elfNoSuchSymbol;
}
