/*
 * Reports the space available on the file system that holds a path, or would hold it once created,
 * by asking about its nearest existing ancestor.
 */
#include "diskspace.h"

#include <QDir>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace Platform {

namespace {

QString nearestExistingAncestor(const QString &path)
{
    QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(candidate)) {
        const QString parent = QFileInfo(candidate).path();
        // The root is its own parent, so the climb ends there.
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
    struct statvfs info = {};
    if (existing.isEmpty() || statvfs(QFile::encodeName(existing).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root. 1000 blocks of 4096 bytes give 4096000.
    return quint64(info.f_bavail) * quint64(info.f_frsize);
}

} // namespace Platform
