#include "processresources.h"

#include "cgroupmemory.h"

#include <QFile>

#include <csignal>

#include <dirent.h>
#include <limits>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

void releaseMappedPages(const uchar *data, qint64 size)
{
    static const quintptr pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end rounds down, so a page only partly inside the range is kept.
    // With 4096-byte pages, data at 5000 and a size of 10000 give 8192 and 12288: one page.
    const quintptr first = (quintptr(data) + pageSize - 1) & ~(pageSize - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(pageSize - 1);
    // A range within a single page can put the end below the start, and the unsigned difference
    // would then wrap to a huge length.
    if (first < end)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

namespace {

QByteArray readAll(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint64 physicalFree()
{
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

// RLIMIT_AS counts every mapping, reserved or touched: the room is the
// limit less what the process maps already.
quint64 addressSpaceLeft()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<quint64>::max();
    const quint64 mappedPages = readAll("/proc/self/statm").split(' ').value(0).toULongLong();
    const quint64 mapped = mappedPages * quint64(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > mapped ? quint64(limit.rlim_cur) - mapped : 0;
}

} // namespace

qint64 memoryLeft()
{
    const quint64 cgroup = cgroupMemoryLeft(readAll("/proc/self/cgroup"), QStringLiteral("/sys/fs/cgroup"));
    const quint64 left = qMin(qMin(physicalFree(), cgroup), addressSpaceLeft());
    return qint64(qMin<quint64>(left, std::numeric_limits<qint64>::max()));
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
    // The cap of 1048576 keeps the conversion to int in range.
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

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return qMax(1, int(::sysconf(_SC_NPROCESSORS_ONLN)));
    return qMax(1, CPU_COUNT(&set));
}

qint64 threadCpuMicroseconds()
{
    timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

} // namespace Platform
