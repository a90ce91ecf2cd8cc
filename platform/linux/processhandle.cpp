/*
 * Takes hold of a process through a pidfd and later sends SIGKILL through that descriptor, so a
 * pid reused after construction cannot be hit. The constructor settles the state that kill() acts
 * on: a descriptor, the bare pid when the system has no such call, or nothing at all. Moves hand
 * the descriptor over, and the destructor closes it.
 */
#include "processhandle.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// Through syscall(): the C library of the oldest system the release runs on
// has no wrappers for these.
int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid)
    errno = ENOSYS;
    return -1;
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

ProcessHandle::ProcessHandle(qint64 pid)
    : m_pid(pid)
{
    // A pidfd is always closed on exec.
    const int fd = openPidfd(pid);
    if (fd >= 0)
        m_handle = fd;
    // errno must still be the one openPidfd() left, so no other call may come in between. ESRCH,
    // for a process already gone, leaves both members unset and kill() returns false.
    m_byPid = fd < 0 && errno == ENOSYS;
}

ProcessHandle::~ProcessHandle()
{
    if (m_handle != kNoHandle)
        ::close(int(m_handle));
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_pid(other.m_pid)
    , m_handle(other.m_handle)
    , m_byPid(other.m_byPid)
{
    other.m_handle = kNoHandle;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_handle != kNoHandle)
            ::close(int(m_handle));
        m_pid = other.m_pid;
        m_handle = other.m_handle;
        m_byPid = other.m_byPid;
        // Otherwise both objects would close the same descriptor number, which may by then belong
        // to something else.
        other.m_handle = kNoHandle;
    }
    return *this;
}

bool ProcessHandle::kill() const
{
    if (m_handle != kNoHandle)
        return signalPidfd(int(m_handle), SIGKILL);
    return m_byPid && ::kill(pid_t(m_pid), SIGKILL) == 0;
}

} // namespace Platform
