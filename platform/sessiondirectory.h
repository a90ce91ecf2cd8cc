#pragma once

#include <QString>

namespace Platform {

// A folder of this user's session that nobody else can enter, for per-session
// locks and sockets: XDG_RUNTIME_DIR when it is the user's own private folder,
// else a folder of the user's own under the temporary folder, created private.
// Empty when neither can be trusted (for example another user planted it).
QString sessionDirectory();

} // namespace Platform
