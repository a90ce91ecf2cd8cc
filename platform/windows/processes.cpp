#include "processes.h"

#include "processtoken.h"
#include "systemfolders.h"

#include <QFileInfo>

#include <iterator>

#include <windows.h>

#include <tlhelp32.h>

namespace Platform {

namespace {

// The executable file name of a process, read from the process itself, so
// that it describes the very process a handle to that pid holds.
QString imageName(HANDLE process)
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = DWORD(std::size(path));
    if (!QueryFullProcessImageNameW(process, 0, path, &length))
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).fileName();
}

// Running (an ended process stays an object while handles to it are open),
// named exactly name, and the caller's own unless the caller is elevated.
bool isNamed(DWORD pid, const QString &name)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    DWORD exitCode = 0;
    bool named = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE && imageName(process) == name;
    if (named && !isPrivileged())
        named = tokenUser(process) == tokenUser(GetCurrentProcess());
    CloseHandle(process);
    return named;
}

// The pids whose image name the system lists as name.
QList<DWORD> candidates(const QString &name)
{
    QList<DWORD> pids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return pids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Compared as written, letter case included, like lstrcmpW.
        if (QString::fromWCharArray(entry.szExeFile) == name)
            pids << entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return pids;
}

} // namespace

std::vector<ProcessHandle> openProcessesNamed(const QString &name)
{
    std::vector<ProcessHandle> found;
    if (name.isEmpty())
        return found;
    for (const DWORD pid : candidates(name)) {
        if (!isNamed(pid, name))
            continue;
        // Held, then looked at again: a held process keeps its pid, so what
        // is checked now is what the handle ends.
        ProcessHandle handle(pid);
        if (handle.isHeld() && isNamed(pid, name))
            found.push_back(std::move(handle));
    }
    return found;
}

} // namespace Platform
