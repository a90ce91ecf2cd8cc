/*
 * Overwrites the bytes of one exported symbol in an ELF file without loading it.
 * patchExportedSymbol checks the header, symbolOffset turns the name into a file offset through
 * the section headers, and a single pwrite replaces the bytes. Reads go through readAt, which
 * holds them against the file size, since offsets and sizes come from the file itself.
 */
#include "channelpatch.h"

#include <elf.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int readAt(int fd, uint64_t offset, void *out, size_t size, uint64_t fileSize)
{
    /* Subtracting instead of adding offset and size avoids overflow: in a file of 100 bytes, 16
       bytes at offset 90 fail because 16 > 10. A short read counts as failure. */
    return offset <= fileSize && size <= fileSize - offset && pread(fd, out, size, (off_t)offset) == (ssize_t)size;
}

static int sectionAt(int fd, const Elf64_Ehdr *header, uint32_t index, Elf64_Shdr *out, uint64_t fileSize)
{
    return index < header->e_shnum
           && readAt(fd, header->e_shoff + (uint64_t)index * sizeof *out, out, sizeof *out, fileSize);
}

static int nameMatches(int fd, uint64_t offset, const char *name, uint64_t fileSize)
{
    char bytes[64];
    /* Includes the terminating zero, so a longer name that merely starts with this one does not
       match. */
    const size_t length = strlen(name) + 1;
    return length <= sizeof bytes && readAt(fd, offset, bytes, length, fileSize) && memcmp(bytes, name, length) == 0;
}

/* The file offset of the symbol's bytes in the dynamic symbol table, 0 if none. */
static uint64_t symbolOffset(int fd, const Elf64_Ehdr *header, const char *name, size_t size, uint64_t fileSize)
{
    for (uint32_t i = 0; i < header->e_shnum; ++i) {
        Elf64_Shdr symbols, strings;
        if (!sectionAt(fd, header, i, &symbols, fileSize) || symbols.sh_type != SHT_DYNSYM
            || symbols.sh_entsize != sizeof(Elf64_Sym) || !sectionAt(fd, header, symbols.sh_link, &strings, fileSize))
            continue;
        for (uint64_t s = 0; s < symbols.sh_size / sizeof(Elf64_Sym); ++s) {
            Elf64_Sym symbol;
            Elf64_Shdr data;
            if (!readAt(fd, symbols.sh_offset + s * sizeof symbol, &symbol, sizeof symbol, fileSize))
                return 0;
            /* Undefined symbols are imports, and reserved indexes such as SHN_ABS name no section
               to take bytes from. */
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE
                || !nameMatches(fd, strings.sh_offset + symbol.st_name, name, fileSize))
                continue;
            /* The first defined symbol of that name decides: if it does not fit, the search ends.
               SHT_NOBITS sections such as .bss have no bytes in the file. */
            if (symbol.st_size != size || !sectionAt(fd, header, symbol.st_shndx, &data, fileSize)
                || data.sh_type == SHT_NOBITS || symbol.st_value < data.sh_addr
                || symbol.st_value - data.sh_addr > data.sh_size
                || data.sh_size - (symbol.st_value - data.sh_addr) < size)
                return 0;
            /* Turns an address into a file offset: value 0x4010 in a section at address 0x4000 and
               offset 0x3000 gives 0x3010. */
            const uint64_t offset = data.sh_offset + (symbol.st_value - data.sh_addr);
            return offset <= fileSize && size <= fileSize - offset ? offset : 0;
        }
    }
    return 0;
}

int patchExportedSymbol(int fd, const char *name, const char *buffer, size_t size)
{
    struct stat info;
    Elf64_Ehdr header;
    if (fstat(fd, &info) != 0 || !readAt(fd, 0, &header, sizeof header, (uint64_t)info.st_size)
        || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return 0;
    const uint64_t offset = symbolOffset(fd, &header, name, size, (uint64_t)info.st_size);
    return offset != 0 && pwrite(fd, buffer, size, (off_t)offset) == (ssize_t)size;
}
