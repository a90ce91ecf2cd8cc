#pragma once

/* The one reader of an ELF file's exported data symbols, shared by the
 * launcher (C, no Qt) and tarvik-channel. The file is untrusted: every
 * header and offset is checked against it, and only a complete executable
 * (every segment and section the headers promise is in the file) is read. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ElfFile
{
    /* Reads size bytes at offset into out; nonzero when all of them came. */
    int (*read)(void *context, uint64_t offset, void *out, size_t size);
    void *context;
    uint64_t size;
};

/* Finds the defined data symbol name in the dynamic symbol table (what the
 * executable exports) of a little-endian ELF file, 32- or 64-bit. Returns
 * NULL and puts where its bytes lie in *offset and *size, or returns why
 * not as a static text that names no symbol. */
const char *elfFindExport(const struct ElfFile *file, const char *name, uint64_t *offset, uint64_t *size);

/* The reasons elfFindExport gives that callers tell apart. */
extern const char elfNoSuchSymbol[];
extern const char elfSymbolOutsideData[];
extern const char elfSymbolBeyondEnd[];

#ifdef __cplusplus
}
#endif
