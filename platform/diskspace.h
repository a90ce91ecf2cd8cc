#pragma once

#include <QString>

#include <optional>

namespace Platform {

// Bytes an unprivileged user may still write on the file system that holds
// path, or its nearest existing ancestor; nothing when the query fails.
std::optional<quint64> freeBytes(const QString &path);

} // namespace Platform
