#include "entrypermissions.h"

namespace Platform {

// Only the read-only attribute has a meaning here: an entry its owner may
// not write to stays read-only, anything else is an ordinary file.
FileMode entryPermissions(quint32 unixMode)
{
    return (unixMode & 0200) ? FileMode::Regular : FileMode::fromUnixBits(0444);
}

} // namespace Platform
