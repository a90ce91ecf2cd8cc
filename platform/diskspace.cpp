/*
 * Makes the path absolute and cuts it back one component at a time until something exists, then
 * queries that.
 */
#include "diskspace.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

namespace {

QString nearestExistingAncestor(const QString &path)
{
    QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(candidate)) {
        const QString parent = QFileInfo(candidate).path();
        // The root is its own parent; without this test a missing root would loop forever.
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
    if (existing.isEmpty())
        return std::nullopt;
    return freeBytesOfFolder(existing);
}

} // namespace Platform
