#pragma once

#include <QString>

namespace Platform {

// Moves source over target in one step: whoever opens target sees either the
// old file or the complete new one, never a missing or partial file.
bool replaceFile(const QString &source, const QString &target, QString *errorString);

// Gives path the permission bits of an archive entry's Unix mode, limited by
// the process's file creation mask. Setuid, setgid and sticky are never set.
bool setEntryPermissions(const QString &path, quint32 unixMode);

// Tells the system that the whole pages inside [data, data + size) of a
// read-only file mapping are not needed for now. They stay valid: a later
// access reads them from the file again. Keeps a large embedded file from
// staying resident once it has been read.
void releaseMappedPages(const uchar *data, qint64 size);

} // namespace Platform
