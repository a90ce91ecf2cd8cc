/*
 * Opens a log file for appending through a handle on its folder, creating it if needed.
 */
#include "logfile.h"

#include "directoryhandle.h"
#include "useraccount.h"

#include <QFile>
#include <QFileInfo>

namespace Platform {

bool openLogFile(const QString &path, QFile *file)
{
    const QFileInfo info(path);
    const DirectoryHandle folder =
        path.contains(QLatin1Char('/')) ? DirectoryHandle::open(info.absolutePath()) : DirectoryHandle::current();
    if (!folder.isValid())
        return false;
    std::optional<Ownership> owner;
    const std::optional<UserAccount> user = sudoUser();
    // Without this, a log created as root in the folder of the user behind sudo would belong to
    // root, and that user could not append to it later.
    if (user && folder.status().ownerId == user->userId)
        owner = Ownership{user->userId, user->groupId};
    return folder.openForAppending(info.fileName(), FileMode::Regular, file, nullptr, owner);
}

} // namespace Platform
