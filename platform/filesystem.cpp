/*
 * Limits archive permission bits and releases mapped memory by whole pages.
 */
#include "filesystem.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

quint32 entryPermissions(quint32 unixMode)
{
    return unixMode & 0755;
}

void releaseMappedPages(const uchar *data, qint64 size)
{
    static const quintptr pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    // Rounds inwards: with 4096-byte pages, address 5000 and size 10000 release only 8192 to
    // 12288.
    const quintptr first = (quintptr(data) + pageSize - 1) & ~(pageSize - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(pageSize - 1);
    if (first < end)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

} // namespace Platform
