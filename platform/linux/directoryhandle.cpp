/*
 * Does file and folder work relative to open directory descriptors, so a folder once reached stays
 * the same one even if its path is renamed or replaced. walk turns an absolute path into such a
 * descriptor one component at a time and decides itself which links to follow; the other methods
 * pass names with that descriptor to the system calls. New files and folders start with owner-only
 * bits, and a requested mode follows through fchmod, which the umask does not touch. Failures
 * travel as errno values until failWith turns them into a text and a reason.
 */
#include "directoryhandle.h"

#include "posixfiles.h"

#include <QFile>

#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// O_NOFOLLOW covers only the last component of a path, which is enough because these flags are
// used with one component at a time. O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Links followed while opening one absolute path, as the kernel allows.
constexpr int kMaxLinks = 40;

// Fills whichever outputs the caller gave and returns false, so a call can end in "||
// failWithErrno(error)" and give its result at once.
bool failWith(int code, QString *error, FileReason *reason = nullptr)
{
    if (error)
        *error = errnoText(code);
    if (reason)
        *reason = fileErrorOf(code);
    return false;
}

// Reads errno, so nothing that may change it can stand between the failed call and this one.
bool failWithErrno(QString *error, FileReason *reason = nullptr)
{
    return failWith(errno, error, reason);
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// One component: not empty, no separator, not "." or "..".
bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

// On success *status describes the link itself, which walk needs to learn its owner.
bool isLinkAt(int parent, const char *name, struct stat *status)
{
    return ::fstatat(parent, name, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status->st_mode);
}

// The descriptor, or the errno value negated: ELOOP at a link (the kernel
// says ENOTDIR there).
int openDirectoryAt(int parent, const char *name)
{
    int fd = ::openat(parent, name, kDirectoryFlags);
    // A directory that may be searched but not listed still serves as a base.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // Saved first because the fstatat in isLinkAt may overwrite errno. A plain file and a link
    // both give ENOTDIR; only the link becomes -ELOOP, which tells walk that there is a target to
    // follow.
    const int code = errno;
    struct stat status;
    return code == ENOTDIR && isLinkAt(parent, name, &status) ? -ELOOP : -code;
}

// Whether someone but root could change what is in the open directory fd:
// another owner, or anyone when group or others may write to it. A sticky
// bit keeps them to their own names, which is enough on the way but not for
// the last directory, where they could still add names of their own.
bool isShared(int fd, bool last)
{
    struct stat status;
    // A folder that cannot be examined counts as shared, so doubt leads to refusal.
    if (::fstat(fd, &status) != 0)
        return true;
    const bool othersWrite = (status.st_mode & 022) != 0;
    // A root-owned folder with mode 01777 passes on the way, thanks to the sticky bit, but fails
    // as the last one. With 0755 it passes in both places, and with 0777 in neither.
    return status.st_uid != 0 || (othersWrite && (last || (status.st_mode & S_ISVTX) == 0));
}

// Keeps the root from doubling its slash: "/" and "usr" give "/usr", then "lib" gives "/usr/lib".
QByteArray childPath(const QByteArray &parent, const QByteArray &name)
{
    return parent.endsWith('/') ? QByteArray(parent + name) : QByteArray(parent + '/' + name);
}

// Another user's link could send the walk anywhere, so only links of root and of the effective
// user are followed.
bool isTrustedLink(const struct stat &status)
{
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

QByteArray linkTarget(int parent, const char *name)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    // readlinkat writes no terminating zero, so the length it returns sets the size. A failed read
    // gives an empty target, which walk refuses.
    const ssize_t length = ::readlinkat(parent, name, target.data(), size_t(target.size()));
    return length < 0 ? QByteArray() : target.left(int(length));
}

void pushComponents(const QByteArray &path, std::deque<QByteArray> *components)
{
    const QList<QByteArray> parts = path.split('/');
    // Goes backwards because each part is pushed to the front: "a/./b//c" pushes c, b, a, and the
    // queue then starts with a, b, c ahead of what was waiting. ".." is kept and resolved by the
    // kernel from the open directory, so behind a link it means the real parent.
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->isEmpty() && *it != ".")
            components->push_front(*it);
    }
}

// A folder made is entered by whoever may read it: a private one by its owner.
mode_t folderBits(FileMode mode)
{
    const mode_t bits = permissionBits(mode);
    // Copies each read bit to the execute bit two places lower: 0644 becomes 0755, and 0600
    // becomes 0700.
    return bits | ((bits & 0444) >> 2);
}

// 0 or the errno value; *fd stays -1 for a name that was there already.
int makeDirectoryAt(int parent, const char *name, FileMode mode, int *fd)
{
    // Owner-only at first, so that nobody else gets in before the final bits are set.
    if (::mkdirat(parent, name, 0700) != 0)
        return errno == EEXIST ? 0 : errno;
    const int opened = openDirectoryAt(parent, name);
    if (opened < 0)
        return -opened;
    *fd = opened;
    // *fd is already set when this fails, so the caller has to close it even after an error.
    return ::fchmod(opened, folderBits(mode)) == 0 ? 0 : errno;
}

// Whether name in the directory (a link itself, not what it points to) is
// the effective user's.
bool isOwnEntry(int directory, const char *name)
{
    struct stat status = {};
    return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid == ::geteuid();
}

int fileDescriptor(QFile *file)
{
    return file->handle();
}

// Takes over fd in either case: the QFile closes it later, or it is closed here when opening
// fails. The caller must not close it again.
bool adopt(int fd, QFile *file, QIODevice::OpenMode mode, QString *error)
{
    if (file->open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return failWith(EBADF, error);
}

// Removes everything inside the open directory fd, never following links.
bool clearDirectory(int fd)
{
    // closedir also closes the descriptor it was given, so it gets a duplicate and fd stays usable
    // for unlinkat. A duplicate shares fd's read position, hence the rewind before reading.
    const int listing = ::dup(fd);
    if (listing < 0)
        return false;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    ::rewinddir(dir);
    bool cleared = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Tried without asking for the type: files go at once, and so do links, as themselves. For
        // a directory Linux answers EISDIR and POSIX names EPERM, so these two lead to the descent
        // below. Another error is noted, and the loop goes on to remove what it can.
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            cleared = false;
            continue;
        }
        // Fails if the name has become a link since the unlink attempt, so the descent cannot
        // leave the tree.
        const int child = ::openat(fd, entry->d_name, kDirectoryFlags);
        // cleared stands last, so that an earlier failure does not keep the recursion from
        // running.
        cleared = child >= 0 && clearDirectory(child) && cleared;
        if (child >= 0)
            ::close(child);
        cleared = ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) == 0 && cleared;
    }
    ::closedir(dir);
    return cleared;
}

// Not errnoText(EACCES): the reason names the folder and says what is wrong with it.
DirectoryHandle refuseShared(const QByteArray &path, QString *error, FileReason *reason)
{
    if (error)
        *error = QStringLiteral("%1 belongs to another user or others may write to it; as root the installer "
                                "writes only where nobody else can change the files")
                     .arg(QFile::decodeName(path));
    if (reason)
        *reason = FileError::AccessDenied;
    return DirectoryHandle();
}

} // namespace

bool DirectoryHandle::isOneComponent(const QString &name)
{
    return isPlainName(encoded(name));
}

void DirectoryHandle::release(NativeHandle handle)
{
    ::close(int(handle));
}

DirectoryHandle DirectoryHandle::open(const QString &absolutePath, QString *error, FileReason *reason)
{
    return walk(absolutePath, false, error, reason);
}

DirectoryHandle DirectoryHandle::openUnshared(const QString &absolutePath, QString *error, FileReason *reason)
{
    // Only root gets the sharing checks; for other users this does the same as open.
    return walk(absolutePath, ::geteuid() == 0, error, reason);
}

DirectoryHandle DirectoryHandle::current(QString *error)
{
    // Holds the working directory of this moment; a later change of directory does not move the
    // handle.
    DirectoryHandle here(::open(".", kDirectoryFlags));
    if (!here.isValid())
        failWithErrno(error);
    return here;
}

// Keeps three things in step: current is the directory reached, walked its path for the refusal
// text, and components the names still to go. Each turn opens one name from current. If that name
// is a link, its target's names go to the front of the queue, so they are resolved before the rest
// of the path.
DirectoryHandle DirectoryHandle::walk(const QString &absolutePath, bool unshared, QString *error,
                                      FileReason *reason)
{
    if (!absolutePath.startsWith(QLatin1Char('/'))) {
        failWith(EINVAL, error, reason);
        return DirectoryHandle();
    }
    // Serves the start and links with an absolute target. On failure the error is set here, and
    // the invalid handle ends the loop.
    const auto fromRoot = [&] {
        DirectoryHandle root(::open("/", kDirectoryFlags));
        if (!root.isValid())
            failWithErrno(error, reason);
        return root;
    };
    DirectoryHandle current = fromRoot();
    QByteArray walked("/");
    std::deque<QByteArray> components;
    pushComponents(encoded(absolutePath), &components);
    int links = 0;
    while (current.isValid() && !components.empty()) {
        // Tested before the next name is looked up, since whoever may change this directory could
        // swap that name.
        if (unshared && isShared(int(current.m_handle), false))
            return refuseShared(walked, error, reason);
        const QByteArray name = components.front();
        components.pop_front();
        const int fd = openDirectoryAt(int(current.m_handle), name.constData());
        if (fd >= 0) {
            current = DirectoryHandle(fd);
            walked = childPath(walked, name);
            continue;
        }
        struct stat status;
        if (fd != -ELOOP || !isLinkAt(int(current.m_handle), name.constData(), &status)) {
            failWith(-fd, error, reason);
            return DirectoryHandle();
        }
        const QByteArray target = linkTarget(int(current.m_handle), name.constData());
        // Links are counted over the whole path, not per component, so two links that point to
        // each other end with ELOOP at the 41st.
        if (!isTrustedLink(status) || ++links > kMaxLinks || target.isEmpty()) {
            failWith(ELOOP, error, reason);
            return DirectoryHandle();
        }
        pushComponents(target, &components);
        // A relative target goes on from current, the directory that holds the link; an absolute
        // one starts again at the root.
        if (target.startsWith('/')) {
            current = fromRoot();
            walked = "/";
        }
    }
    // The loop tested the directories passed through, where a sticky bit is enough. The one
    // reached still has to pass the stricter test, and for "/" alone this is the only one.
    if (current.isValid() && unshared && isShared(int(current.m_handle), true))
        return refuseShared(walked, error, reason);
    return current;
}

DirectoryHandle DirectoryHandle::create(const QString &absolutePath, FileMode mode, QString *error)
{
    // Walk up to the nearest existing ancestor, then create downwards.
    QString existing = absolutePath;
    // For /opt/app/data with only /opt present, two opens fail with NotFound, missing grows to
    // "data" and then to "app", "data", and makePath gets "app/data" to create from /opt.
    QStringList missing;
    DirectoryHandle base;
    for (;;) {
        QString text;
        FileReason reason;
        // Cutting "/app" at its slash leaves an empty string, which stands for the root.
        base = open(existing.isEmpty() ? QStringLiteral("/") : existing, &text, &reason);
        if (base.isValid())
            break;
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // Only a missing folder lets the climb go on. Another failure, such as a refused link,
        // ends it with the text of that open.
        if (reason != FileError::NotFound || slash < 0) {
            if (error)
                *error = text;
            return DirectoryHandle();
        }
        missing.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
    }
    return missing.isEmpty() ? std::move(base) : base.makePath(missing.join(QLatin1Char('/')), mode, error);
}

bool DirectoryHandle::isUnshared(QString *error) const
{
    // Without root rights the answer is always yes, as openUnshared makes no check then either.
    if (::geteuid() != 0 || !isShared(int(m_handle), true))
        return true;
    if (error)
        *error = QStringLiteral("another user owns the folder or others may write to it; as root the installer "
                                "writes only where nobody else can change the files");
    return false;
}

EntryInfo DirectoryHandle::info(const QString &name) const
{
    EntryInfo info;
    struct stat status;
    // An entry that cannot be examined leaves info at its defaults. A link is described itself,
    // not its target.
    if (::fstatat(int(m_handle), encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return info;
    if (S_ISREG(status.st_mode))
        info.kind = EntryKind::File;
    else if (S_ISDIR(status.st_mode))
        info.kind = EntryKind::Directory;
    else if (S_ISLNK(status.st_mode))
        info.kind = EntryKind::Link;
    else
        info.kind = EntryKind::Other;
    info.mode = FileMode::fromUnixBits(status.st_mode & 07777);
    info.size = status.st_size;
    info.deviceId = status.st_dev;
    return info;
}

EntryInfo DirectoryHandle::status() const
{
    // Works because info does not insist on a plain name: "." describes the open folder itself.
    return info(QStringLiteral("."));
}

QStringList DirectoryHandle::entryNames() const
{
    QStringList names;
    // Opening "." anew gives the listing a read position of its own, so each call starts at the
    // first entry and the handle is not disturbed.
    const int listing = ::openat(int(m_handle), ".", kDirectoryFlags);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    return names;
}

DirectoryHandle DirectoryHandle::openDirectory(const QString &name, QString *error, FileReason *reason) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path)) {
        failWith(EINVAL, error, reason);
        return DirectoryHandle();
    }
    // Unlike walk, this follows no link, whoever owns it: the caller gets ELOOP.
    const int fd = openDirectoryAt(int(m_handle), path.constData());
    if (fd < 0) {
        failWith(-fd, error, reason);
        return DirectoryHandle();
    }
    return DirectoryHandle(fd);
}

DirectoryHandle DirectoryHandle::makeDirectory(const QString &name, FileMode mode, QString *error) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path)) {
        failWith(EINVAL, error);
        return DirectoryHandle();
    }
    int fd = -1;
    if (const int code = makeDirectoryAt(int(m_handle), path.constData(), mode, &fd)) {
        // fd is open here when the folder was made but its mode could not be set.
        if (fd >= 0)
            ::close(fd);
        failWith(code, error);
        return DirectoryHandle();
    }
    // A descriptor means the folder is new. One that existed is opened below and keeps the mode it
    // has.
    if (fd >= 0)
        return DirectoryHandle(fd);
    // It was there already: it must be a real directory.
    return openDirectory(name, error);
}

DirectoryHandle DirectoryHandle::reopen(QString *error) const
{
    // Goes through "." and not a path, so it reaches the same folder even after a rename.
    DirectoryHandle same(::openat(int(m_handle), ".", kDirectoryFlags));
    if (!same.isValid())
        failWithErrno(error);
    return same;
}

bool DirectoryHandle::setMode(FileMode mode, QString *error) const
{
    return ::fchmod(int(m_handle), permissionBits(mode)) == 0 || failWithErrno(error);
}

bool DirectoryHandle::createFile(const QString &name, FileMode mode, QFile *file, QString *error,
                                 FileReason *reason) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path))
        return failWith(EINVAL, error, reason);
    // O_EXCL refuses a name that is taken, even by a dangling link. The file starts as 0600, so
    // that nobody else can open it before its mode is set.
    const int fd =
        ::openat(int(m_handle), path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failWithErrno(error, reason);
    if (::fchmod(fd, permissionBits(mode)) != 0) {
        // Saved before close and unlinkat can change errno. The file is removed so that a failed
        // call does not leave an empty one behind.
        const int code = errno;
        ::close(fd);
        ::unlinkat(int(m_handle), path.constData(), 0);
        return failWith(code, error, reason);
    }
    // Qt's buffer would report a short write only when flushed, without a reason.
    return adopt(fd, file, QIODevice::WriteOnly | QIODevice::Unbuffered, error);
}

bool DirectoryHandle::createTemporary(QString *name, FileMode mode, QFile *file, QString *error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName();
        FileReason reason;
        // Only a taken name is worth another try. Success and other failures both end the loop,
        // and isOpen() tells them apart, so file must be closed when passed in. After 100 taken
        // names the error of the last try stands.
        if (createFile(*name, mode, file, error, &reason) || reason != FileError::Exists)
            return file->isOpen();
    }
    return false;
}

DirectoryHandle DirectoryHandle::createTemporaryDirectory(QString *name, QString *error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName();
        const QByteArray path = encoded(*name);
        // mkdirat tests and claims the name in one step, so two processes cannot end up with the
        // same folder.
        if (::mkdirat(int(m_handle), path.constData(), 0700) == 0)
            return openDirectory(*name, error);
        if (errno != EEXIST)
            break;
    }
    failWithErrno(error);
    return DirectoryHandle();
}

QString DirectoryHandle::entryPath(const QString &name) const
{
    // For descriptor 7 and "a.txt" this gives /proc/self/fd/7/a.txt. The path leads through the
    // open descriptor, so it holds only in this process and while the handle stays open.
    return QStringLiteral("/proc/self/fd/%1/%2").arg(int(m_handle)).arg(name);
}

bool DirectoryHandle::openForReading(const QString &name, QFile *file, QString *error) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path))
        return failWith(EINVAL, error);
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::openat(int(m_handle), path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failWithErrno(error);
    // Looks at the opened descriptor, not at the name, which may point elsewhere by now. The
    // zeroed status makes a failed fstat end in EPERM below.
    struct stat status = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // Non-blocking mode was needed for the open alone, so it is taken off again before the file is
    // handed over.
    if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return failWith(S_ISDIR(status.st_mode) ? EISDIR : EPERM, error);
    }
    return adopt(fd, file, QIODevice::ReadOnly, error);
}

bool DirectoryHandle::openForAppending(const QString &name, FileMode mode, QFile *file, QString *error) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path))
        return failWith(EINVAL, error);
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Trying O_EXCL first shows whether this call made the file. Only then is the mode set, and
    // only then is the file removed on failure; an existing one keeps both its mode and its
    // content.
    int fd = ::openat(int(m_handle), path.constData(), flags | O_CREAT | O_EXCL, 0600);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST)
        fd = ::openat(int(m_handle), path.constData(), flags);
    if (fd < 0)
        return failWithErrno(error);
    struct stat status = {};
    // A link count above 1 means that the file has another name as well, and appending here would
    // change what is seen there.
    const bool single = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
    const bool ready = single && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0
                       && (!created || ::fchmod(fd, permissionBits(mode)) == 0);
    if (!ready) {
        // With a single regular file the failure came from fcntl or fchmod, so errno holds the
        // cause and must be read before close.
        const int reason = single ? errno : (S_ISDIR(status.st_mode) ? EISDIR : EPERM);
        ::close(fd);
        if (created)
            ::unlinkat(int(m_handle), path.constData(), 0);
        return failWith(reason, error);
    }
    return adopt(fd, file, QIODevice::WriteOnly | QIODevice::Append, error);
}

bool DirectoryHandle::rename(const QString &name, const DirectoryHandle &target, const QString &newName,
                             QString *error) const
{
    const QByteArray from = encoded(name);
    const QByteArray to = encoded(newName);
    if (!isPlainName(from) || !isPlainName(to))
        return failWith(EINVAL, error);
    // An existing file at newName is replaced in one step. Both folders must be on the same file
    // system, or the call fails with EXDEV.
    return ::renameat(int(m_handle), from.constData(), int(target.m_handle), to.constData()) == 0
           || failWithErrno(error);
}

bool DirectoryHandle::removeFile(const QString &name, QString *error) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path))
        return failWith(EINVAL, error);
    // A file that is not there counts as removed, so the call can be repeated.
    return ::unlinkat(int(m_handle), path.constData(), 0) == 0 || errno == ENOENT || failWithErrno(error);
}

bool DirectoryHandle::removeTree(const QString &name, QString *error) const
{
    const QByteArray path = encoded(name);
    if (!isPlainName(path))
        return failWith(EINVAL, error);
    const int fd = openDirectoryAt(int(m_handle), path.constData());
    // A missing tree is a success as well. A link at name is neither followed nor removed, but
    // fails with ELOOP.
    if (fd < 0)
        return fd == -ENOENT || failWith(-fd, error);
    const bool cleared = clearDirectory(fd);
    ::close(fd);
    if (::unlinkat(int(m_handle), path.constData(), AT_REMOVEDIR) == 0)
        return true;
    // If some content could not go, errno would merely say that the folder is not empty, so EACCES
    // is reported instead.
    return failWith(cleared ? errno : EACCES, error);
}

bool DirectoryHandle::removeTemporaryDirectory(const QString &name, QString *error) const
{
    bool gone = false;
    const DirectoryHandle leftover = openToRemove(name, &gone, error);
    // With nothing to open, gone alone decides the result.
    if (!leftover.isValid())
        return gone;
    const EntryInfo folder = leftover.status();
    // All conditions are tested before anything is deleted: the folder is the effective user's,
    // neither group nor others may write to it, and its content passes holdsOnlyTemporaries. The
    // device must match this folder's, which rules out a file system mounted there. Otherwise the
    // call ends with EPERM and removes nothing.
    if (!isOwnEntry(int(leftover.m_handle), ".") || (folder.mode.unixBits() & 022) != 0
        || folder.deviceId != status().deviceId || !leftover.holdsOnlyTemporaries(true))
        return failWith(EPERM, error);
    if (!leftover.clearTemporaries(error))
        return false;
    return ::unlinkat(int(m_handle), encoded(name).constData(), AT_REMOVEDIR) == 0 || failWithErrno(error);
}

bool DirectoryHandle::holdsOnlyTemporaries(bool batchesToo) const
{
    for (const QString &entry : entryNames()) {
        // Judges by owner and depth, not by name: a single entry of another user is enough for a
        // no.
        if (!isOwnEntry(int(m_handle), encoded(entry).constData()))
            return false;
        if (info(entry).kind != EntryKind::Directory)
            continue;
        // Without batchesToo the handle stays invalid, so a subfolder means no. The recursion
        // passes false, which allows one level: a/file can pass, while a/b/ cannot. Such a
        // subfolder must also be closed to group and others.
        const DirectoryHandle batch = batchesToo ? openDirectory(entry) : DirectoryHandle();
        if (!batch.isValid() || (batch.status().mode.unixBits() & 077) != 0 || !batch.holdsOnlyTemporaries(false))
            return false;
    }
    return true;
}

// On an open file description of its own, so that the lock lives and goes
// with the DirectoryLock, not with this handle.
DirectoryLock DirectoryHandle::tryLock() const
{
    const int fd = ::openat(int(m_handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DirectoryLock();
    // LOCK_NB returns at once when the lock is held elsewhere. The caller gets an empty lock then,
    // just as when the folder could not be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return DirectoryLock();
    }
    return DirectoryLock(fd);
}

bool setFileMode(QFile *file, FileMode mode, QString *error)
{
    return ::fchmod(fileDescriptor(file), permissionBits(mode)) == 0 || failWithErrno(error);
}

bool takeOverOwnerAndMode(const QFileDevice &source, const QFileDevice &target, QString *error)
{
    struct stat original = {};
    struct stat copy = {};
    if (::fstat(source.handle(), &original) != 0 || ::fstat(target.handle(), &copy) != 0)
        return failWithErrno(error);
    // chown first: it clears setuid and setgid.
    if ((original.st_uid != copy.st_uid || original.st_gid != copy.st_gid)
        && ::fchown(target.handle(), original.st_uid, original.st_gid) != 0)
        return failWithErrno(error);
    // Comes last so that the special bits in 07777 survive the change of owner.
    return ::fchmod(target.handle(), original.st_mode & 07777) == 0 || failWithErrno(error);
}

bool syncFile(QFile *file, QString *error)
{
    // fsync sees only what the kernel already has, so Qt's buffer must be written out first.
    if (!file->flush())
        return failWith(EIO, error);
    return ::fsync(fileDescriptor(file)) == 0 || failWithErrno(error);
}

} // namespace Platform
