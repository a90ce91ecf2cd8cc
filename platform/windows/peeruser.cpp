#include "peeruser.h"

#include "processtoken.h"

namespace Platform {

// The descriptor of a local socket here is the server end of a named pipe.
bool isSameUserPeer(qintptr socketDescriptor)
{
    ULONG clientId = 0;
    if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &clientId))
        return false;
    const HANDLE client = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, clientId);
    if (!client)
        return false;
    const std::vector<BYTE> peer = tokenUser(client);
    CloseHandle(client);
    const std::vector<BYTE> own = tokenUser(GetCurrentProcess());
    return !own.empty() && peer == own;
}

} // namespace Platform
