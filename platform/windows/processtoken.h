#pragma once

#include <vector>

#include <windows.h>

namespace Platform {

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::vector<BYTE> tokenUser(HANDLE process);

} // namespace Platform
