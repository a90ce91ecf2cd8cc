/*
 * Asks the kernel which user is at the other end of a local socket and compares it with the
 * effective user; a failed query counts as a different user.
 */
#include "peeruser.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

bool isSameUserPeer(qintptr socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace Platform
