#include "knownfolder.h"

#include <QDir>

namespace Platform {

QString knownFolder(REFKNOWNFOLDERID id, bool create)
{
    wchar_t *path = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(id, create ? DWORD(KF_FLAG_CREATE) : DWORD(KF_FLAG_DEFAULT), nullptr, &path);
    QString folder;
    if (SUCCEEDED(result))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // Freed on failure too, as the call asks.
    CoTaskMemFree(path);
    return folder;
}

} // namespace Platform
