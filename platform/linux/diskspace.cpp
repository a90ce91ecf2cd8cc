#include "diskspace.h"

#include <QFile>

#include <sys/statvfs.h>

namespace Platform {

std::optional<quint64> freeBytesOfFolder(const QString &existingFolder)
{
    struct statvfs info = {};
    if (statvfs(QFile::encodeName(existingFolder).constData(), &info) != 0)
        return std::nullopt;
    return quint64(info.f_bavail) * quint64(info.f_frsize);
}

} // namespace Platform
