#include "processresources.h"

#include <csignal>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

void releaseMappedPages(const uchar *data, qint64 size)
{
    static const quintptr pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr first = (quintptr(data) + pageSize - 1) & ~(pageSize - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(pageSize - 1);
    if (first < end)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

qint64 freeMemory()
{
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}

void surviveFileSizeLimit()
{
    // Caught rather than ignored: a program started later gets the default back.
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

int openFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return int(qMin<rlim_t>(limit.rlim_cur, 1 << 20));
}

int openDescriptorCount()
{
    DIR *listing = ::opendir("/proc/self/fd");
    if (!listing)
        return 0;
    int count = 0;
    while (const dirent *entry = ::readdir(listing))
        count += entry->d_name[0] != '.';
    ::closedir(listing);
    // Not the listing's own.
    return qMax(0, count - 1);
}

qint64 threadCpuMicroseconds()
{
    timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

} // namespace Platform
