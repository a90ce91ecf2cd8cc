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
    , m_fd(openPidfd(pid))
{
    // A pidfd is always closed on exec.
    m_unsupported = m_fd < 0 && errno == ENOSYS;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_pid(other.m_pid)
    , m_fd(other.m_fd)
    , m_unsupported(other.m_unsupported)
{
    other.m_fd = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = other.m_pid;
        m_fd = other.m_fd;
        m_unsupported = other.m_unsupported;
        other.m_fd = -1;
    }
    return *this;
}

bool ProcessHandle::kill() const
{
    if (m_fd >= 0)
        return signalPidfd(m_fd, SIGKILL);
    return m_unsupported && ::kill(pid_t(m_pid), SIGKILL) == 0;
}

} // namespace Platform
