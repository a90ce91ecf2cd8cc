#pragma once

#include <QString>

namespace Platform {

// A folder of this user's session that nobody else can enter, for per-session
// locks and sockets: XDG_RUNTIME_DIR when it is the user's own private folder,
// else the private folder "tarvik-<uid>" under fallbackParent, created private.
// Empty when neither can be trusted (for example another user planted it),
// or cannot be looked at for want of a descriptor: then error, when not
// null, gets the system's reason.
QString sessionDirectory(const QString &fallbackParent, QString *error = nullptr);
QString sessionDirectory(QString *error = nullptr);

// Where the fallback goes: a place where no other user can create it first.
// /run for root; the user's cache folder (XDG_CACHE_HOME, or ~/.cache) for
// others, never a shared temporary folder.
QString sessionFallbackParent();

} // namespace Platform
