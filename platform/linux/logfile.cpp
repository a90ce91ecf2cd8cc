#include "logfile.h"

#include "directoryhandle.h"
#include "useraccount.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Run through sudo in the user's own folder, a log this run creates (empty,
// still the process's own) goes to the user, who would otherwise find a
// file there they cannot remove or append to.
bool giveToSudoUser(const DirectoryHandle &folder, QFile *file)
{
    const std::optional<UserAccount> user = sudoUser();
    struct stat owner = {};
    if (!user || ::stat(QFile::encodeName(folder.entryPath(QStringLiteral("."))).constData(), &owner) != 0
        || owner.st_uid != user->userId)
        return true;
    struct stat log = {};
    if (::fstat(file->handle(), &log) != 0 || log.st_size != 0 || log.st_uid != ::geteuid())
        return true;
    return ::fchown(file->handle(), user->userId, user->groupId) == 0;
}

} // namespace

bool openLogFile(const QString &path, QFile *file)
{
    const QFileInfo info(path);
    const DirectoryHandle folder =
        path.contains(QLatin1Char('/')) ? DirectoryHandle::open(info.absolutePath()) : DirectoryHandle::current();
    if (!folder.isValid() || !folder.openForAppending(info.fileName(), FileMode::Regular, file))
        return false;
    if (giveToSudoUser(folder, file))
        return true;
    file->close();
    folder.removeFile(info.fileName());
    return false;
}

} // namespace Platform
