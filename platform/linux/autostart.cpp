/*
 * Saves an autostart entry through an open directory handle. enableAutoStart opens or creates the
 * folder that autoStartDirectory picks, then saves relative to the handle, so swapping the path in
 * between does not redirect the write.
 */
#include "autostart.h"

#include "desktopentry.h"
#include "directoryhandle.h"
#include "systemfolders.h"

#include <QStandardPaths>

namespace Platform {

namespace {

QString autoStartDirectory()
{
    const QString config = isPrivileged() ? firstXdgDirectory("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"))
                                          : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/autostart");
}

} // namespace

bool enableAutoStart(const QString &id, const QString &displayName, const QString &program,
                     const QStringList &arguments, QString *error)
{
    QString reason;
    const DirectoryHandle dir = DirectoryHandle::create(autoStartDirectory(), FileMode::Executable, &reason);
    DesktopEntry entry;
    entry.name = displayName;
    entry.program = program;
    entry.arguments = arguments;
    // With an invalid handle save is never called, and reason still says why the folder could not
    // be opened.
    if (dir.isValid() && entry.save(dir, id + QStringLiteral(".desktop"), DesktopEntry::Access::Readable, &reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

} // namespace Platform
