#include "processhandle.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// Through syscall(): the C library of the oldest system the release runs on
// has no wrappers for these. The descriptor, or the errno value negated.
int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    return fd >= 0 ? fd : -errno;
#else
    Q_UNUSED(pid)
    return -ENOSYS;
#endif
}

bool signalPidfd(int fd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
#else
    Q_UNUSED(fd)
    Q_UNUSED(signal)
    return false;
#endif
}

} // namespace

// A pidfd is always closed on exec. Only a kernel without pidfds leaves
// signalling the pid.
ProcessHandle::NativeHandle ProcessHandle::hold(qint64 pid, bool *byPid)
{
    const int fd = openPidfd(pid);
    *byPid = fd == -ENOSYS;
    return fd >= 0 ? fd : kNoHandle;
}

void ProcessHandle::release(NativeHandle handle)
{
    ::close(int(handle));
}

bool ProcessHandle::kill() const
{
    if (m_handle != kNoHandle)
        return signalPidfd(int(m_handle), SIGKILL);
    return m_byPid && ::kill(pid_t(m_pid), SIGKILL) == 0;
}

} // namespace Platform
