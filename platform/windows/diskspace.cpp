/*
 * Finds the space available to the caller for a path that may not exist yet, by climbing to the
 * nearest existing ancestor and querying the volume there.
 */
#include "diskspace.h"

#include "knownfolder.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace Platform {

namespace {

QString nearestExistingAncestor(const QString &path)
{
    QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(candidate)) {
        const QString parent = QFileInfo(candidate).path();
        // A root is its own parent: for a missing drive, Z:/a climbs to Z:/, then stops here with
        // an empty result.
        if (parent == candidate)
            return {};
        candidate = parent;
    }
    return candidate;
}

} // namespace

std::optional<quint64> freeBytes(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString existing = nearestExistingAncestor(path);
    // The caller's share: quotas count, as statvfs's f_bavail does.
    ULARGE_INTEGER available = {};
    if (existing.isEmpty()
        || !GetDiskFreeSpaceExW(wideText(QDir::toNativeSeparators(existing)), &available, nullptr, nullptr))
        return std::nullopt;
    return quint64(available.QuadPart);
}

} // namespace Platform
