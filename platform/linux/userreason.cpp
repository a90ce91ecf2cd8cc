/*
 * Translates known error texts into Chinese: userReason() compares the given text with errorText()
 * of each listed error and returns the first match's wording.
 */
#include "userreason.h"

#include "directoryhandle.h"

namespace Platform {

namespace {

struct ChineseReason
{
    FileError reason;
    const char *text;
};

const ChineseReason kReasons[] = {
    {FileError::NoSpace, "磁盘空间不足"},        {FileError::QuotaExceeded, "磁盘配额已用完"},
    {FileError::AccessDenied, "权限不足"},       {FileError::ReadOnlyFileSystem, "文件系统只读"},
    {FileError::FileTooLarge, "文件过大"},       {FileError::NameTooLong, "文件名过长"},
    {FileError::NotFound, "文件或文件夹不存在"}, {FileError::LinkInTheWay, "路径中有符号链接，安装程序不经由链接写入"},
};

} // namespace

QString userReason(const QString &reason)
{
    for (const ChineseReason &known : kReasons) {
        // The whole text has to match; one with a path or other detail added is returned
        // unchanged.
        if (reason == errorText(known.reason))
            return QString::fromUtf8(known.text);
    }
    return reason;
}

} // namespace Platform
