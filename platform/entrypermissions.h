#pragma once

#include "filemode.h"

namespace Platform {

// The mode an installed file or folder gets from an archive entry's Unix
// mode, whatever the umask. Here its permission bits: never setuid, setgid
// or sticky, and never writable by group or others (an archive without
// stored modes says 0666 and 0777, which become 0644 and 0755). On Windows
// only whether it is read-only. Read-only stays read-only.
FileMode entryPermissions(quint32 unixMode);

} // namespace Platform
