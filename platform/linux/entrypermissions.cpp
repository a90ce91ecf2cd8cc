/*
 * Masks a Unix mode with 0755, so 0666 becomes 0644.
 */
#include "entrypermissions.h"

namespace Platform {

FileMode entryPermissions(quint32 unixMode)
{
    return FileMode::fromUnixBits(unixMode & 0755);
}

} // namespace Platform
