/*
 * Finds the symbol with positioned reads and overwrites it in place with a positioned write, so
 * the descriptor's own file offset stays put.
 */
#include "channelpatch.h"

#include "elfexport.h"

#include <sys/stat.h>
#include <unistd.h>

static int readFd(void *context, uint64_t offset, void *out, size_t size)
{
    /* A short read, as at the end of the file, counts as failure. */
    return pread(*(const int *)context, out, size, (off_t)offset) == (ssize_t)size;
}

int patchExportedSymbol(int fd, const char *name, const char *buffer, size_t size)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return 0;
    const struct ElfFile file = {readFd, &fd, (uint64_t)info.st_size};
    uint64_t offset = 0, found = 0;
    /* The order matters: nothing is written unless the lookup succeeded and the sizes agree. */
    return elfFindExport(&file, name, &offset, &found) == NULL && found == size
           && pwrite(fd, buffer, size, (off_t)offset) == (ssize_t)size;
}
