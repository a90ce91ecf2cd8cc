#include "shortcuts.h"

#include "knownfolder.h"
#include "widetext.h"
#include "systemfolders.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace Platform {

namespace {

// COM for the calling thread while alive. A thread that already runs COM in
// another mode keeps it; shell links work in both.
class ComScope
{
public:
    ComScope()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ~ComScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

private:
    HRESULT m_result;
};

// Releases a COM interface with its scope.
template<typename T> class ComPointer
{
public:
    ComPointer() = default;
    ~ComPointer()
    {
        if (m_pointer)
            m_pointer->Release();
    }
    ComPointer(const ComPointer &) = delete;
    ComPointer &operator=(const ComPointer &) = delete;

    T *operator->() const { return m_pointer; }
    void **out() { return reinterpret_cast<void **>(&m_pointer); }

private:
    T *m_pointer = nullptr;
};

// The per-machine folders for an elevated run, the user's own otherwise.
QString placeFolder(ShortcutPlace place)
{
    const bool machine = isPrivileged();
    if (place == ShortcutPlace::Desktop)
        return knownFolder(machine ? FOLDERID_PublicDesktop : FOLDERID_Desktop);
    return knownFolder(machine ? FOLDERID_CommonPrograms : FOLDERID_Programs, true);
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// The .lnk at path: starts target in target's own folder with its own icon.
HRESULT saveLink(const QString &target, const QString &path)
{
    const ComScope com;
    ComPointer<IShellLinkW> link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
    if (FAILED(result))
        return result;
    const QFileInfo info(target);
    const QString program = nativePath(info.absoluteFilePath());
    const QString folder = nativePath(info.absolutePath());
    result = link->SetPath(wideText(program));
    if (SUCCEEDED(result))
        result = link->SetWorkingDirectory(wideText(folder));
    if (SUCCEEDED(result))
        result = link->SetIconLocation(wideText(program), 0);
    ComPointer<IPersistFile> file;
    if (SUCCEEDED(result))
        result = link->QueryInterface(IID_IPersistFile, file.out());
    if (SUCCEEDED(result))
        result = file->Save(wideText(nativePath(path)), TRUE);
    return result;
}

QString reasonOf(HRESULT result)
{
    return qt_error_string(int(result));
}

} // namespace

// Written beside its final name and renamed over it, so no reader sees half
// a shortcut and a link planted at the name is replaced, never written through.
bool createShortcut(ShortcutPlace place, const QString &name, const QString &target, QString *error)
{
    QString reason;
    const QString folder = placeFolder(place);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        reason = reasonOf(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    } else {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".lnk");
        const QString temporary = path + QStringLiteral(".tarvik-new");
        const HRESULT saved = saveLink(target, temporary);
        if (FAILED(saved))
            reason = reasonOf(saved);
        else if (!MoveFileExW(wideText(nativePath(temporary)), wideText(nativePath(path)),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            reason = qt_error_string(int(GetLastError()));
        if (!reason.isEmpty())
            DeleteFileW(wideText(nativePath(temporary)));
    }
    if (!reason.isEmpty() && error)
        *error = reason;
    return reason.isEmpty();
}

// The profile's own desktop folder; a moved one is the shell's business,
// and this process asks the shell for its own user's desktop anyway.
QString userDesktopDirectory(const QString &home)
{
    return home + QStringLiteral("/Desktop");
}

} // namespace Platform
