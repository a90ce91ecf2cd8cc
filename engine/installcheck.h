#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The checks an install request makes before the worker starts, without
// widgets: the window turns each outcome into its dialog.
namespace InstallCheck {

// The first rule the typed install directory meets, in the order the
// request tests them.
enum class Directory {
    Relative,     // not a complete path
    Root,         // a file system root
    Desktop,      // the desktop folder itself (a folder inside it is fine)
    SystemFolder, // one of the system's standard folders itself
    UserFolder,   // the home or one of its standard folders itself
    Existing,     // a folder: ask before writing into it
    NotAFolder,   // something else is there, so no folder can be made
    Missing,      // to be created
};

Directory classify(const QString &path);

// Why a folder of kind (Root, Desktop, SystemFolder or UserFolder) is no
// install directory for displayName; empty for the other kinds.
QString forbiddenFolderText(Directory kind, const QString &displayName);

// Creates the directory with its missing parents (mode 0755 each, whatever
// the umask); true when it exists then.
bool create(const QString &path);

// Why the installer may not write into the existing directory at path (a
// privileged run refuses one that others could change), with the system's
// reason; empty when it may.
QString unusableFolderReason(const QString &path);

// Whether a process of any of the executable names runs.
bool anyRunning(const QStringList &names);

// Sends SIGKILL to every process of the names; does not wait. The caller
// looks again with anyRunning() and repeats until none runs.
void killRunning(const QStringList &names);

// The question after a failed installation: the disk-space text when the
// install directory's file system has less than 10 MiB free.
QString failureQuestion(const QString &installPath);
QString failureQuestion(bool diskAlmostFull);

// Why a payload of needed bytes does not fit into available ones, with both
// sizes; empty when it fits or when the free space is not known.
QString spaceShortage(quint64 needed, std::optional<quint64> available);

} // namespace InstallCheck
