#include "logfile.h"

#include "widetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace Platform {

namespace {

// A plain file with one name: no reparse point (a link or junction someone
// planted) and no second hard link through which the log would land elsewhere.
bool isPlainFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)
           && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0
           && info.nNumberOfLinks == 1;
}

} // namespace

bool openLogFile(const QString &path, QFile *file)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Append-only access: every write goes to the end, whoever else writes.
    const HANDLE handle = CreateFileW(wideText(native), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (!isPlainFile(handle)) {
        CloseHandle(handle);
        return false;
    }
    const int descriptor = _open_osfhandle(intptr_t(handle), _O_APPEND | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    if (file->open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        return true;
    _close(descriptor);
    return false;
}

} // namespace Platform
