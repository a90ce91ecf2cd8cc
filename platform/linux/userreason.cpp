#include "userreason.h"

#include "directoryhandle.h"

#include <cerrno>

namespace Platform {

namespace {

struct ChineseReason
{
    int code;
    const char *text;
};

const ChineseReason kReasons[] = {
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "磁盘配额已用完"},
    {EACCES, "权限不足"},
    {EROFS, "文件系统只读"},
    {EFBIG, "文件过大"},
    {ENAMETOOLONG, "文件名过长"},
    {ENOENT, "文件或文件夹不存在"},
    {ELOOP, "路径中有符号链接，安装程序不经由链接写入"},
};

} // namespace

QString userReason(const QString &reason)
{
    for (const ChineseReason &known : kReasons) {
        if (reason == errorText(known.code))
            return QString::fromUtf8(known.text);
    }
    return reason;
}

} // namespace Platform
