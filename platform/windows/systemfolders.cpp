#include "systemfolders.h"

#include "knownfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <windows.h>

namespace Platform {

namespace {

// Folders the system owns: its own, the program roots, the shared profile
// folders and the parent of every profile.
const KNOWNFOLDERID *const kSystemFolders[] = {
    &FOLDERID_Windows,
    &FOLDERID_System,
    &FOLDERID_SystemX86,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesX64,
    &FOLDERID_ProgramFilesCommon,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_ProgramData,
    &FOLDERID_UserProfiles,
    &FOLDERID_Public,
    &FOLDERID_PublicDesktop,
    &FOLDERID_PublicDocuments,
    &FOLDERID_CommonPrograms,
    &FOLDERID_CommonStartMenu,
    &FOLDERID_Fonts,
};

// The user's profile and the folders in it that hold the user's own things.
const KNOWNFOLDERID *const kUserFolders[] = {
    &FOLDERID_Profile,      &FOLDERID_Desktop,  &FOLDERID_Documents, &FOLDERID_Downloads,
    &FOLDERID_Music,        &FOLDERID_Pictures, &FOLDERID_Videos,    &FOLDERID_RoamingAppData,
    &FOLDERID_LocalAppData, &FOLDERID_Programs, &FOLDERID_StartMenu, &FOLDERID_UserProgramFiles,
    &FOLDERID_Favorites,    &FOLDERID_Startup,
};

// Names on Windows differ in letter case only: one folder.
bool samePath(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Equal as written, or the same folder once links and junctions are resolved.
bool sameFolder(const QString &path, const QString &canonicalPath, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    return samePath(path, QDir::cleanPath(folder)) || samePath(canonicalPath, QFileInfo(folder).canonicalFilePath());
}

template<size_t N> bool isOneOf(const QString &path, const QString &canonicalPath, const KNOWNFOLDERID *const (&ids)[N])
{
    for (const KNOWNFOLDERID *id : ids) {
        if (sameFolder(path, canonicalPath, knownFolder(*id)))
            return true;
    }
    return false;
}

} // namespace

// Elevated, not merely an administrator: with UAC an administrator's
// unelevated run cannot write the machine-wide places.
bool isPrivileged()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = sizeof elevation;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, size, &size) && elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// The user's local application data, the counterpart of the XDG data home.
QString dataHome()
{
    const QString local = knownFolder(FOLDERID_LocalAppData);
    return local.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Local") : local;
}

// The installed program is a 32-bit one: on 64-bit Windows its place is
// "Program Files (x86)", whatever this build's own word size; on 32-bit
// Windows the same id names "Program Files". A user's own installation goes
// to the user's program folder.
QString defaultProgramFolder()
{
    if (!isPrivileged()) {
        const QString own = knownFolder(FOLDERID_UserProgramFiles);
        return own.isEmpty() ? dataHome() + QStringLiteral("/Programs") : own;
    }
    const QString shared = knownFolder(FOLDERID_ProgramFilesX86);
    return shared.isEmpty() ? knownFolder(FOLDERID_ProgramFiles) : shared;
}

FolderRole folderRole(const QString &absolutePath)
{
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(absolutePath));
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (isOneOf(path, canonicalPath, kSystemFolders))
        return FolderRole::System;
    if (isOneOf(path, canonicalPath, kUserFolders))
        return FolderRole::User;
    return FolderRole::Ordinary;
}

} // namespace Platform
