#pragma once

#include <QtGlobal>

namespace Platform {

// A process taken hold of by its pid. Signalling through the handle reaches
// that very process or, once it has ended, nothing: never another process
// that took its pid over meanwhile. Where the kernel cannot hold a process
// (no pidfd), it falls back to signalling the pid.
class ProcessHandle
{
public:
    explicit ProcessHandle(qint64 pid);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    qint64 pid() const { return m_pid; }
    // False when the process had already ended when the handle was taken.
    bool isHeld() const { return m_fd >= 0 || m_unsupported; }
    // Sends SIGKILL; does not wait. False when nothing was signalled.
    bool kill() const;

private:
    qint64 m_pid = 0;
    int m_fd = -1;
    bool m_unsupported = false;
};

} // namespace Platform
