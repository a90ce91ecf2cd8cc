#include "processresources.h"

#include <QThread>

#include <windows.h>

namespace Platform {

// Windows drops clean file-backed pages of a read-only mapping by itself
// under memory pressure, and offers no call that does so for a range without
// unmapping it; nothing to do.
void releaseMappedPages(const uchar *data, qint64 size)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
}

// A 32-bit process runs out of its own address space (2 or 4 GB) before a
// machine with much memory runs out of pages: the smaller of the two counts.
qint64 memoryLeft()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return qint64(qMin(status.ullAvailPhys, status.ullAvailVirtual));
}

// A write beyond a quota fails with its reason here; no signal ends the process.
void surviveFileSizeLimit() {}

// Files and folders are kernel handles here, not C runtime descriptors
// (whose table _getmaxstdio() bounds): a process may hold about 16 million.
// The same cap as on Linux keeps what callers derive from it modest.
int openFileLimit()
{
    return 1 << 20;
}

int openDescriptorCount()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? int(count) : 0;
}

int usableCores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0)
        return qMax(1, QThread::idealThreadCount());
    int count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

// Both times in units of 100 ns.
qint64 threadCpuMicroseconds()
{
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME &time) {
        return (qint64(time.dwHighDateTime) << 32) | qint64(time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10;
}

} // namespace Platform
