#pragma once

#include <stddef.h>

/* Writes buffer over the exported data symbol name of the ELF file fd
 * (elfexport.h), whose size must be size bytes: this is how the launcher's
 * own channel reaches the unpacked installer. Returns 0 when the symbol is
 * missing, of another size or outside the file's data. */
int patchExportedSymbol(int fd, const char *name, const char *buffer, size_t size);
