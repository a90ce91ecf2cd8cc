#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// A freedesktop desktop entry (Type=Application) that starts one program.
// The Linux counterpart of a shell shortcut and of a Run value.
struct DesktopEntry
{
    QString name;
    QString program;          // absolute path; always quoted in Exec
    QStringList arguments;    // quoted only where the Exec rules require it
    QString workingDirectory; // Path=, left out when empty
    QString icon;             // left out when empty
    QString categories;       // left out when empty, e.g. "Network;"

    // The Exec value before string escaping: program and arguments quoted by
    // the Exec rules, '%' doubled so nothing reads as a field code.
    QString execLine() const;
    QByteArray toUtf8() const;

    // Readable by everyone, or also executable, which file managers require
    // of an entry on the desktop before they launch it.
    enum class Access { Readable, Launchable };

    // Replaces filePath atomically, so a reader never sees half an entry.
    bool save(const QString &filePath, Access access) const;
};

// The first directory of an XDG search list ("XDG_DATA_DIRS",
// "XDG_CONFIG_DIRS"), or fallback when the list names no absolute one.
QString firstXdgDirectory(const char *listVariable, const QString &fallback);

} // namespace Platform
