#include "processhandle.h"

#include <windows.h>

namespace Platform {

namespace {

HANDLE native(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

void close(std::intptr_t handle)
{
    ::CloseHandle(native(handle));
}

// A process that has ended keeps its object while handles are open, so
// holding one means its id cannot be given to another process meanwhile.
std::intptr_t openProcess(qint64 pid)
{
    const HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return -1;
    // Ended already: nothing is held.
    if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        ::CloseHandle(process);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(process);
}

} // namespace

ProcessHandle::ProcessHandle(qint64 pid)
    : m_pid(pid)
    , m_handle(openProcess(pid))
{
}

ProcessHandle::~ProcessHandle()
{
    if (m_handle != kNoHandle)
        close(m_handle);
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
            close(m_handle);
        m_pid = other.m_pid;
        m_handle = other.m_handle;
        m_byPid = other.m_byPid;
        other.m_handle = kNoHandle;
    }
    return *this;
}

// The exit code taskkill /F gives.
bool ProcessHandle::kill() const
{
    return m_handle != kNoHandle && ::TerminateProcess(native(m_handle), 1) != 0;
}

} // namespace Platform
