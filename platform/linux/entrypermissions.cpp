#include "entrypermissions.h"

namespace Platform {

quint32 entryPermissions(quint32 unixMode)
{
    return unixMode & 0755;
}

} // namespace Platform
