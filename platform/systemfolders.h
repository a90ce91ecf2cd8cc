#pragma once

#include <QString>

namespace Platform {

// True for a per-machine installation (the elevated run on Windows, root here).
bool isPrivileged();

// The user's XDG data home (~/.local/share unless XDG_DATA_HOME says otherwise).
QString dataHome();

// Folder that holds installed programs: "/opt" for root, the data home for a user.
QString defaultProgramFolder();

} // namespace Platform
