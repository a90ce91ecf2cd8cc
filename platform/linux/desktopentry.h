#pragma once

#include "filemode.h"

#include <QString>
#include <QStringList>

namespace Platform {

class DirectoryHandle;

// A freedesktop desktop entry (Type=Application) that starts one program.
// The Linux counterpart of a shell shortcut and of a Run value.
struct DesktopEntry
{
    QString name;
    // Absolute path, always quoted in Exec: unquoted, a path with spaces would
    // let the system start another program placed at a shorter prefix of it.
    QString program;
    QStringList arguments;    // quoted only where the Exec rules require it
    QString workingDirectory; // Path=, left out when empty
    QString icon;             // left out when empty
    QString categories;       // left out when empty, e.g. "Network;"

    // Readable by everyone, or also executable, which file managers require
    // of an entry on the desktop before they launch it.
    enum class Access { Readable, Launchable };

    // The file's bytes and mode.
    QByteArray text() const;
    static FileMode mode(Access access);

    // Replaces fileName in dir atomically, so a reader never sees half an
    // entry; a link at fileName is replaced, never written through.
    bool save(const DirectoryHandle &dir, const QString &fileName, Access access, QString *error) const;
};

// The first directory of an XDG search list ("XDG_DATA_DIRS",
// "XDG_CONFIG_DIRS"), or fallback when the list names no absolute one.
QString firstXdgDirectory(const char *listVariable, const QString &fallback);

} // namespace Platform
