#pragma once

// What the Linux sources share about files: errno values in words and as
// the reasons callers tell apart, and the bits a mode gives.

#include "directoryhandle.h"
#include "filemode.h"

#include <QString>

#include <optional>

#include <sys/types.h>

namespace Platform {

// The reason for an errno value: strerror's text, but plain words for a link.
QString errnoText(int code);

// The reason callers tell apart that an errno value stands for, if any.
std::optional<FileError> fileErrorOf(int code);

// The permission bits a file or folder gets: mode's 0777 bits, never setuid,
// setgid or sticky.
mode_t permissionBits(FileMode mode);

} // namespace Platform
