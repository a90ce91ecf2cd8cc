/*
 * Chooses folders by effective user id: /opt for root, the XDG data home for others.
 */
#include "systemfolders.h"

#include <QDir>

#include <unistd.h>

namespace Platform {

bool isPrivileged()
{
    return geteuid() == 0;
}

QString dataHome()
{
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // An unset or relative XDG_DATA_HOME is ignored.
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString defaultProgramFolder()
{
    return isPrivileged() ? QStringLiteral("/opt") : dataHome();
}

} // namespace Platform
