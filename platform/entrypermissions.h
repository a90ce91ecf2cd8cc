#pragma once

#include <QtGlobal>

namespace Platform {

// The permission bits an installed file or folder gets from an archive
// entry's Unix mode, whatever the umask: never setuid, setgid or sticky, and
// never writable by group or others (an archive without stored modes says
// 0666 and 0777, which become 0644 and 0755). Read-only stays read-only.
quint32 entryPermissions(quint32 unixMode);

} // namespace Platform
