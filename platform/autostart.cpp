/*
 * Saves a desktop entry in the system-wide or the user's autostart folder, depending on whether
 * the process is privileged. enableAutoStart creates that folder when missing and returns false if
 * either step fails.
 */
#include "autostart.h"

#include "desktopentry.h"
#include "systemfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform {

namespace {

QString autoStartDirectory()
{
    const QString config = isPrivileged()
                               ? firstXdgDirectory("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"))
                               : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/autostart");
}

} // namespace

bool enableAutoStart(const QString &id, const QString &displayName, const QString &program,
                     const QStringList &arguments)
{
    const QString dir = autoStartDirectory();
    if (!QDir().mkpath(dir))
        return false;
    DesktopEntry entry;
    entry.name = displayName;
    entry.program = program;
    entry.arguments = arguments;
    // The file is named after id alone, so a second call with the same id targets the same file.
    return entry.save(dir + QLatin1Char('/') + id + QStringLiteral(".desktop"),
                      DesktopEntry::Access::Readable);
}

} // namespace Platform
