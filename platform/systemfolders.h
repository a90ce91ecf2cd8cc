#pragma once

#include <QString>

namespace Platform {

// True for a per-machine installation (the elevated run on Windows, root here).
bool isPrivileged();

// The user's XDG data home (~/.local/share unless XDG_DATA_HOME says otherwise).
QString dataHome();

// Folder that holds installed programs: "/opt" for root, the data home for a user.
QString defaultProgramFolder();

// What a folder is to the system. Uninstalling deletes everything in the
// install directory, so neither of the standard ones may be it; a folder
// inside them is ordinary.
enum class FolderRole {
    Ordinary,
    System, // one of the system's standard folders: /usr, /etc, /opt itself, /var/lib, …
    User,   // the user's home or one of its standard folders (documents, data home, …)
};

// The role of an absolute folder path, also when a link leads to the folder.
FolderRole folderRole(const QString &absolutePath);

} // namespace Platform
