/*
 * Decides whether a folder is a system folder, one of the user's standard folders or neither, and
 * chooses data and program folders by whether the process runs as root. folderRole() compares a
 * path first with the fixed list, then with the user's locations, through sameFolder(). Nothing is
 * cached, so each call sees the current environment and links.
 */
#include "systemfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace Platform {

namespace {

// The root's own folders and the standard ones under /usr and /var.
// clang-format off
const char *const kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/lost+found",
    "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr",
    "/usr/bin", "/usr/games", "/usr/include", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec",
    "/usr/libx32", "/usr/local", "/usr/local/bin", "/usr/local/etc", "/usr/local/games",
    "/usr/local/include", "/usr/local/lib", "/usr/local/man", "/usr/local/sbin", "/usr/local/share",
    "/usr/local/src", "/usr/sbin", "/usr/share", "/usr/src", "/var", "/var/backups", "/var/cache",
    "/var/lib", "/var/local", "/var/lock", "/var/log", "/var/mail", "/var/opt", "/var/run",
    "/var/spool", "/var/tmp",
};
// clang-format on

const QStandardPaths::StandardLocation kUserLocations[] = {
    QStandardPaths::HomeLocation,         QStandardPaths::DesktopLocation,      QStandardPaths::DocumentsLocation,
    QStandardPaths::DownloadLocation,     QStandardPaths::MusicLocation,        QStandardPaths::PicturesLocation,
    QStandardPaths::MoviesLocation,       QStandardPaths::GenericDataLocation,  QStandardPaths::GenericConfigLocation,
    QStandardPaths::GenericCacheLocation, QStandardPaths::ApplicationsLocation,
};

QStringList userFolders()
{
    QStringList folders{QDir::homePath() + QStringLiteral("/.local"), QDir::homePath() + QStringLiteral("/.local/bin"),
                        dataHome()};
    for (QStandardPaths::StandardLocation location : kUserLocations)
        folders << QStandardPaths::writableLocation(location);
    return folders;
}

// Equal as written, or the same folder once links are resolved.
bool sameFolder(const QString &path, const QString &canonicalPath, const QString &folder)
{
    // Qt returns an empty path for a location it cannot determine; that must match nothing.
    if (folder.isEmpty())
        return false;
    // Comparing the text first also covers folders that do not exist, for which there is no
    // canonical path.
    if (path == QDir::cleanPath(folder))
        return true;
    // A missing folder has an empty canonical path, so without the first test any two missing
    // folders would count as the same.
    return !canonicalPath.isEmpty() && canonicalPath == QFileInfo(folder).canonicalFilePath();
}

} // namespace

bool isPrivileged()
{
    return geteuid() == 0;
}

QString dataHome()
{
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // An unset or relative XDG_DATA_HOME is ignored in favour of the default under the home
    // folder.
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString defaultProgramFolder()
{
    return isPrivileged() ? QStringLiteral("/opt") : dataHome();
}

FolderRole folderRole(const QString &absolutePath)
{
    // Cleaning makes spellings comparable: "/usr/bin/../lib/" becomes "/usr/lib" and matches the
    // list as text.
    const QString path = QDir::cleanPath(absolutePath);
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // System folders go first, so a folder in both lists, such as /root when it is the home
    // folder, counts as System.
    for (const char *folder : kSystemFolders) {
        if (sameFolder(path, canonicalPath, QString::fromLatin1(folder)))
            return FolderRole::System;
    }
    for (const QString &folder : userFolders()) {
        if (sameFolder(path, canonicalPath, folder))
            return FolderRole::User;
    }
    // Only the listed folders themselves match, not what lies inside them: /opt is System, but a
    // plain folder /opt/tool ends up here unless it is a user location.
    return FolderRole::Ordinary;
}

} // namespace Platform
