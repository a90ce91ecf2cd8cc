#include "userreason.h"

#include <windows.h>

namespace Platform {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

struct ChineseReason
{
    DWORD code;
    const char *text;
};

// Qt's file classes and the platform layer say the system's own message for
// a Win32 error; these are the common ones a person can act on.
const ChineseReason kReasons[] = {
    {ERROR_DISK_FULL, "磁盘空间不足"},
    {ERROR_HANDLE_DISK_FULL, "磁盘空间不足"},
    {kDiskQuotaExceeded, "磁盘配额已用完"},
    {ERROR_ACCESS_DENIED, "权限不足"},
    {ERROR_WRITE_PROTECT, "文件系统只读"},
    {ERROR_FILE_TOO_LARGE, "文件过大"},
    {ERROR_FILENAME_EXCED_RANGE, "文件名过长"},
    {ERROR_SHARING_VIOLATION, "文件正被其他程序使用"},
    {ERROR_LOCK_VIOLATION, "文件正被其他程序使用"},
    {ERROR_FILE_NOT_FOUND, "文件或文件夹不存在"},
    {ERROR_PATH_NOT_FOUND, "文件或文件夹不存在"},
    {ERROR_CANT_ACCESS_FILE, "路径中有符号链接，安装程序不经由链接写入"},
    {ERROR_CANT_RESOLVE_FILENAME, "路径中有符号链接，安装程序不经由链接写入"},
};

} // namespace

QString userReason(const QString &reason)
{
    for (const ChineseReason &known : kReasons) {
        if (reason == qt_error_string(int(known.code)))
            return QString::fromUtf8(known.text);
    }
    return reason;
}

} // namespace Platform
