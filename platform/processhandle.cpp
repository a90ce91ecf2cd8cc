#include "processhandle.h"

// What every system's handle does alike, through its own hold() and release().

namespace Platform {

// In the body: m_byPid is initialised after m_handle, and hold() sets both.
ProcessHandle::ProcessHandle(qint64 pid)
    : m_pid(pid)
{
    m_handle = hold(pid, &m_byPid);
}

ProcessHandle::~ProcessHandle()
{
    if (m_handle != kNoHandle)
        release(m_handle);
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
            release(m_handle);
        m_pid = other.m_pid;
        m_handle = other.m_handle;
        m_byPid = other.m_byPid;
        other.m_handle = kNoHandle;
    }
    return *this;
}

} // namespace Platform
