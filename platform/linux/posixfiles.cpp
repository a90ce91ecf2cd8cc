/*
 * Puts file errors into words and reduces a mode to its permission bits. A FileError is first
 * mapped to an errno value, so both kinds of error end in the same wording from errnoText.
 */
#include "posixfiles.h"

#include "directoryhandle.h"

#include <cerrno>

namespace Platform {

namespace {

int errnoOf(FileError reason)
{
    switch (reason) {
    case FileError::NotFound:
        return ENOENT;
    case FileError::Exists:
        return EEXIST;
    case FileError::AccessDenied:
        return EACCES;
    case FileError::NotPermitted:
        return EPERM;
    case FileError::LinkInTheWay:
        return ELOOP;
    case FileError::IsDirectory:
        return EISDIR;
    case FileError::NotDirectory:
        return ENOTDIR;
    case FileError::InvalidName:
        return EINVAL;
    case FileError::NoSpace:
        return ENOSPC;
    case FileError::QuotaExceeded:
        return EDQUOT;
    case FileError::ReadOnlyFileSystem:
        return EROFS;
    case FileError::FileTooLarge:
        return EFBIG;
    case FileError::NameTooLong:
        return ENAMETOOLONG;
    }
    // Reached by a value that matches no case, which then reads as a general input/output error.
    // Without a default label, the compiler can warn when an enumerator has no case.
    return EIO;
}

} // namespace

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
