#include "directoryhandlefixture.h"

#include <QDir>

#include <cstring>
#include <string>

#include <windows.h>

#include <winioctl.h>

namespace SystemLinks {

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool exists(const QString &path)
{
    return GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A mount point's reparse data: the target as the system names it, then as shown.
bool makeJunction(const QString &target, const QString &path)
{
    if (!CreateDirectoryW(native(path).c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + native(target);
    const std::wstring print = native(target);
    const WORD substituteBytes = WORD(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = WORD(print.size() * sizeof(wchar_t));
    // Tag, data length, reserved; four offsets and lengths; both names, each ending in a null.
    const WORD dataBytes = WORD(4 * sizeof(WORD) + substituteBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t));
    std::string buffer(8 + dataBytes, '\0');
    char *data = &buffer[0];
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD fields[] = {dataBytes, 0, 0, substituteBytes, WORD(substituteBytes + sizeof(wchar_t)), printBytes};
    std::memcpy(data, &tag, sizeof tag);
    std::memcpy(data + 4, fields, sizeof fields);
    std::memcpy(data + 16, substitute.data(), substituteBytes);
    std::memcpy(data + 16 + substituteBytes + sizeof(wchar_t), print.data(), printBytes);
    const HANDLE folder = CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made =
        folder != INVALID_HANDLE_VALUE
        && DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data, DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (!made)
        RemoveDirectoryW(native(path).c_str());
    return made;
}

// Wine makes neither junctions nor symbolic links (the calls are stubs or
// unsupported) and shows a Unix symbolic link as one: made with ln there.
bool makeUnderWine(const QString &target, const QString &path)
{
    using UnixName = char *(CDECL *)(const wchar_t *);
    // Through void (*)(): a cast between unrelated function types warns.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unixName)
        return false;
    char *unixTarget = unixName(native(target).c_str());
    char *unixPath = unixName(native(path).c_str());
    std::wstring command = L"ln -s -- \"" + QString::fromLocal8Bit(unixTarget).toStdWString() + L"\" \""
                           + QString::fromLocal8Bit(unixPath).toStdWString() + L"\"";
    HeapFree(GetProcessHeap(), 0, unixTarget);
    HeapFree(GetProcessHeap(), 0, unixPath);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(L"Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Wine hands back no handle to wait on for a Unix program: the link
    // counts as made once it is there.
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    for (int tries = 0; tries < 250; ++tries) {
        if (exists(path))
            return true;
        Sleep(20);
    }
    return false;
}

bool isWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

} // namespace

bool make(const QString &target, const QString &path, bool toDirectory)
{
    const bool made = toDirectory ? makeJunction(target, path)
                                  : CreateSymbolicLinkW(native(path).c_str(), native(target).c_str(), 0) != 0;
    if (made && exists(path))
        return true;
    return makeUnderWine(target, path);
}

bool hasFifos()
{
    return false;
}

bool makeFifo(const QString &path)
{
    Q_UNUSED(path)
    return false;
}

QString foreignUnavailable()
{
    return QString();
}

// The handle follows no link here, whoever made it.
bool makeForeign(const QString &target, const QString &path)
{
    return make(target, path, true);
}

// Wine 8 keeps the path a folder was opened by: a handle's final path still
// names the old place after the folder moved, where Windows names the new one.
QString movedFolderUnseen()
{
    return isWine() ? QStringLiteral("wine names a moved folder's handle by its old path; only Windows shows this")
                    : QString();
}

// Wine's RemoveDirectoryW on a Unix link to a folder removes the folder it
// points to (when empty) and keeps the link; Windows removes a junction itself.
QString folderLinkRemovalUnseen()
{
    return isWine() ? QStringLiteral("wine removes a linked folder's target, not the link; only Windows shows this")
                    : QString();
}

} // namespace SystemLinks
