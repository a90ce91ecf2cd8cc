#pragma once

#include <QString>

#include <windows.h>

#include <shlobj.h>

namespace Platform {

// The path of a shell known folder, with '/' separators; empty when the
// system has none (a folder of a kind this Windows lacks). create makes it
// when it is missing.
QString knownFolder(REFKNOWNFOLDERID id, bool create = false);

} // namespace Platform
