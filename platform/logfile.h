#pragma once

#include <QString>

class QFile;

namespace Platform {

// Opens the support log at path (relative to the current directory) for
// appending, creating it (mode 0644) when missing. Root may be writing in a
// folder someone else controls: never through a link, never into anything
// but a regular file with a single name, and a new log in the sudo user's
// folder belongs to that user.
bool openLogFile(const QString &path, QFile *file);

} // namespace Platform
