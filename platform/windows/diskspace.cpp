#include "diskspace.h"

#include "widetext.h"

#include <QDir>

#include <windows.h>

namespace Platform {

// The caller's share: quotas count, as statvfs's f_bavail does.
std::optional<quint64> freeBytesOfFolder(const QString &existingFolder)
{
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(wideText(QDir::toNativeSeparators(existingFolder)), &available, nullptr, nullptr))
        return std::nullopt;
    return quint64(available.QuadPart);
}

} // namespace Platform
