#pragma once

#include <QString>

namespace Platform {

// The permission bits an installed file or folder gets from an archive
// entry's Unix mode, whatever the umask: never setuid, setgid or sticky, and
// never writable by group or others (an archive without stored modes says
// 0666 and 0777, which become 0644 and 0755). Read-only stays read-only.
quint32 entryPermissions(quint32 unixMode);

// Tells the system that the whole pages inside [data, data + size) of a
// read-only file mapping are not needed for now. They stay valid: a later
// access reads them from the file again. Keeps a large embedded file from
// staying resident once it has been read.
void releaseMappedPages(const uchar *data, qint64 size);

// Physical memory free right now, in bytes (page cache not counted).
qint64 freeMemory();

// How many descriptors the process may keep open at once.
int openFileLimit();

// How many descriptors the process has open right now.
int openDescriptorCount();

} // namespace Platform
