#pragma once

#include <QString>

namespace Platform {

// What the person reads for a reason the system gave in words (errorText(),
// or Qt's file classes, which use the same words): Chinese for the common
// ones (no space, permission denied, read-only file system, file too large,
// name too long, no such file, a link in the way, a file another program
// holds), the reason unchanged otherwise. The system's own words are what
// the log keeps.
QString userReason(const QString &reason);

} // namespace Platform
