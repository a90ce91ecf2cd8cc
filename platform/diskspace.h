#pragma once

#include <QString>

#include <optional>

namespace Platform {

// Bytes an unprivileged user may still write on the file system that holds
// path, or its nearest existing ancestor; nothing when the query fails.
std::optional<quint64> freeBytes(const QString &path);
// The same for a folder that exists: each system's own query.
std::optional<quint64> freeBytesOfFolder(const QString &existingFolder);

} // namespace Platform
