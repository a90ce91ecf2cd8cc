#include "posixfiles.h"

#include "directoryhandle.h"

#include <cerrno>

namespace Platform {

namespace {

struct KnownError
{
    int code;
    FileError reason;
};

const KnownError kKnownErrors[] = {
    {ENOENT, FileError::NotFound},
    {EEXIST, FileError::Exists},
    {EACCES, FileError::AccessDenied},
    {EPERM, FileError::NotPermitted},
    {ELOOP, FileError::LinkInTheWay},
    {EISDIR, FileError::IsDirectory},
    {ENOTDIR, FileError::NotDirectory},
    {EINVAL, FileError::InvalidName},
    {ENOSPC, FileError::NoSpace},
    {EDQUOT, FileError::QuotaExceeded},
    {EROFS, FileError::ReadOnlyFileSystem},
    {EFBIG, FileError::FileTooLarge},
    {ENAMETOOLONG, FileError::NameTooLong},
};

int errnoOf(FileError reason)
{
    for (const KnownError &known : kKnownErrors) {
        if (known.reason == reason)
            return known.code;
    }
    return EIO;
}

} // namespace

std::optional<FileError> fileErrorOf(int code)
{
    for (const KnownError &known : kKnownErrors) {
        if (known.code == code)
            return known.reason;
    }
    return std::nullopt;
}

QString errnoText(int code)
{
    // strerror's "Too many levels of symbolic links" hides what happened.
    if (code == ELOOP)
        return QStringLiteral("A symbolic link is in the way; the installer never writes through one");
    return qt_error_string(code);
}

QString errorText(FileError reason)
{
    return errnoText(errnoOf(reason));
}

mode_t permissionBits(FileMode mode)
{
    // Drops the three special bits: 04755 becomes 0755.
    return mode_t(mode.unixBits() & 0777);
}

} // namespace Platform
