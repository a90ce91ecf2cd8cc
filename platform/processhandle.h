#pragma once

#include <QtGlobal>

#include <cstdint>

namespace Platform {

// A process taken hold of by its pid. Ending it through the handle reaches
// that very process or, once it has ended, nothing: never another process
// that took its pid over meanwhile. Where the system cannot hold a process
// (a Linux kernel without pidfd), it falls back to signalling the pid.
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
    bool isHeld() const { return m_handle != kNoHandle || m_byPid; }
    // Ends the process at once (SIGKILL, TerminateProcess); does not wait.
    // False when nothing was ended.
    bool kill() const;

private:
    // The system's own handle (a pidfd, a process HANDLE).
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;

    // Each system's own: takes hold of pid (kNoHandle when it has ended, or
    // cannot be held, then *byPid says whether its pid is signalled instead),
    // and lets go of a handle.
    static NativeHandle hold(qint64 pid, bool *byPid);
    static void release(NativeHandle handle);

    qint64 m_pid = 0;
    NativeHandle m_handle = kNoHandle;
    bool m_byPid = false;
};

} // namespace Platform
