#pragma once

#include <QtGlobal>

namespace Platform {

// True when the process at the other end of the connected local socket runs
// as the same user as this one.
bool isSameUserPeer(qintptr socketDescriptor);

} // namespace Platform
