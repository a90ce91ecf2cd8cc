#include "processhandle.h"

#include <windows.h>

namespace Platform {

namespace {

HANDLE native(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// A process that has ended keeps its object while handles are open, so
// holding one means its id cannot be given to another process meanwhile.
// Every Windows can hold a process: its pid is never signalled instead.
ProcessHandle::NativeHandle ProcessHandle::hold(qint64 pid, bool *byPid)
{
    *byPid = false;
    const HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return kNoHandle;
    // Ended already: nothing is held.
    if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        ::CloseHandle(process);
        return kNoHandle;
    }
    return reinterpret_cast<NativeHandle>(process);
}

void ProcessHandle::release(NativeHandle handle)
{
    ::CloseHandle(native(handle));
}

// The exit code taskkill /F gives.
bool ProcessHandle::kill() const
{
    return m_handle != kNoHandle && ::TerminateProcess(native(m_handle), 1) != 0;
}

} // namespace Platform
