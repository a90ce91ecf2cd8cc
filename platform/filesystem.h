#pragma once

#include <QString>

namespace Platform {

// Moves source over target in one step: whoever opens target sees either the
// old file or the complete new one, never a missing or partial file.
bool replaceFile(const QString &source, const QString &target, QString *errorString);

// Gives path the permission bits of an archive entry's Unix mode, limited by
// the process's file creation mask. Setuid, setgid and sticky are never set.
bool setEntryPermissions(const QString &path, quint32 unixMode);

} // namespace Platform
