#pragma once

#include "filemode.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QFile;
class QFileDevice;
class QIODevice;

namespace Platform {

// What a name in a directory is, as the name itself says: a link is a link,
// whatever it points to.
enum class EntryKind { Missing, File, Directory, Link, Other };

struct EntryInfo
{
    EntryKind kind = EntryKind::Missing;
    FileMode mode;
    qint64 size = 0;
    quint64 deviceId = 0; // the file system it is on

    // A file that nobody may write to. Root may write to it all the same;
    // the installer must not.
    bool isReadOnly() const { return mode.isReadOnly(); }
};

// The reasons a file operation fails that callers and tests tell apart.
// Each system puts its own words to them (errorText()).
enum class FileError {
    NotFound,
    Exists,
    AccessDenied,
    NotPermitted,
    LinkInTheWay,
    IsDirectory,
    NotDirectory,
    InvalidName,
    NoSpace,
    QuotaExceeded,
    ReadOnlyFileSystem,
    FileTooLarge,
    NameTooLong,
};

// Why a call failed, for a caller that decides by it: one of FileError's,
// or none for a reason no caller tells apart. Calls that take one set it
// when they fail, beside the system's words in their error; nothing is
// left in errno or the thread's last error for a later call to read.
using FileReason = std::optional<FileError>;

// A lock on a directory (DirectoryHandle::tryLock), held while it lives,
// whatever becomes of the handle it was taken through; another tryLock on
// the same directory, in any process, fails meanwhile. It goes with the
// process, also when the process is killed.
class DirectoryLock
{
public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(DirectoryLock &&other) noexcept;
    DirectoryLock &operator=(DirectoryLock &&other) noexcept;
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    bool isHeld() const { return m_handle != kNoHandle; }

private:
    friend class DirectoryHandle;
    // The system's own handle (a descriptor here, a named object on Windows).
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;

    explicit DirectoryLock(NativeHandle handle)
        : m_handle(handle)
    {
    }
    NativeHandle m_handle = kNoHandle;
};

// An open directory. Every name passed to its functions is ONE component (no
// '/'), resolved inside this very directory, whatever happens to the path it
// was opened by afterwards: renaming the directory or planting a link at its
// old path redirects nothing. No function ever follows a link found at a
// name; where one would have to, it fails with LinkInTheWay.
//
// Modes are applied to the open file or directory, so the process's umask
// never narrows them; setuid, setgid and sticky bits are always dropped.
//
// Every function that can fail returns false (or an invalid handle) and, when
// error is not null, puts a ready-to-show reason there (errorText()).
// Handles are cheap (one system handle) and movable; they close on destruction.
class DirectoryHandle
{
public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle &&other) noexcept;
    DirectoryHandle &operator=(DirectoryHandle &&other) noexcept;
    DirectoryHandle(const DirectoryHandle &) = delete;
    DirectoryHandle &operator=(const DirectoryHandle &) = delete;

    // Opens an absolute path, walking from "/" one component at a time. A
    // link on the way is followed only when root or the process's effective
    // user owns it (nobody else could have planted it); its target is walked
    // the same way. Any other link fails with LinkInTheWay.
    static DirectoryHandle open(const QString &absolutePath, QString *error = nullptr, FileReason *reason = nullptr);
    // open(), and as root refuses (AccessDenied) a path that another user could
    // change under root: a directory on the way that is not root's, or that
    // group or others may write to without the sticky bit, or a final
    // directory that is not root's or that group or others may write to.
    // Otherwise the same as open().
    static DirectoryHandle openUnshared(const QString &absolutePath, QString *error = nullptr,
                                        FileReason *reason = nullptr);
    // The process's current directory, as it is now.
    static DirectoryHandle current(QString *error = nullptr);
    // The same, creating missing components with makeDirectory's rules.
    static DirectoryHandle create(const QString &absolutePath, FileMode mode = FileMode::Executable,
                                  QString *error = nullptr);

    bool isValid() const { return m_handle != kNoHandle; }

    // Whether only root could change what is in this directory, as openUnshared()
    // requires of its final directory. As root false (with the reason) when
    // another user owns it or group or others may write to it; true otherwise.
    bool isUnshared(QString *error = nullptr) const;

    // What is at name, without following a link; Missing also when it cannot be told.
    EntryInfo info(const QString &name) const;
    // What this directory itself is.
    EntryInfo status() const;
    // The names in this directory, without "." and "..".
    QStringList entryNames() const;

    // Opens the directory at name; a link there fails with LinkInTheWay.
    DirectoryHandle openDirectory(const QString &name, QString *error = nullptr, FileReason *reason = nullptr) const;
    // Opens the directory at name, creating it with mode when missing. An
    // existing directory is opened as it is (its mode untouched); a link or
    // anything else at name fails (LinkInTheWay, NotDirectory).
    DirectoryHandle makeDirectory(const QString &name, FileMode mode = FileMode::Executable,
                                  QString *error = nullptr) const;
    // makeDirectory for each component of a relative path "a/b/c" in turn.
    DirectoryHandle makePath(const QString &relativePath, FileMode mode = FileMode::Executable,
                             QString *error = nullptr) const;
    // Gives this directory mode (umask-independent, no special bits).
    bool setMode(FileMode mode, QString *error = nullptr) const;

    // Creates a new file at name (fails with Exists when anything,
    // link included, is there) and opens file on it for writing, unbuffered:
    // a write that fails says why at once (see writeAll()). file must be
    // closed; it owns the descriptor afterwards.
    bool createFile(const QString &name, FileMode mode, QFile *file, QString *error = nullptr,
                    FileReason *reason = nullptr) const;
    // Creates a new file under a short unique name (".tarvik-" and 6
    // characters, whatever the final name's length) and puts that name in
    // *name. For temporaries that are renamed into place or removed.
    bool createTemporary(QString *name, FileMode mode, QFile *file, QString *error = nullptr) const;
    // Creates a new directory, the owner's alone, under a short unique name like
    // createTemporary's and opens it. For staging areas.
    DirectoryHandle createTemporaryDirectory(QString *name, QString *error = nullptr) const;
    // Opens the regular file at name for reading. Never blocks and never
    // reads anything else: a link fails with LinkInTheWay, a FIFO, device,
    // socket or directory with NotPermitted/IsDirectory.
    bool openForReading(const QString &name, QFile *file, QString *error = nullptr) const;
    // A path to name that resolves through this open directory, whatever is
    // done to the directory's own path meanwhile. Valid while the handle lives.
    QString entryPath(const QString &name) const;

    // Opens the regular file at name for appending, creating it with mode
    // when missing. Never follows a link, never blocks, never
    // writes into anything but a regular file with a single name (a hard
    // link elsewhere fails with NotPermitted).
    bool openForAppending(const QString &name, FileMode mode, QFile *file, QString *error = nullptr) const;

    // Whether a file may be written at name by rename over it: yes when it is
    // missing, a link (rename replaces the link itself, never what it points
    // to) or a regular file with a write bit. No (with the reason) for a
    // read-only file (AccessDenied), a directory (IsDirectory) or anything
    // else (NotPermitted).
    bool mayReplace(const QString &name, QString *error = nullptr) const;
    // Writes content as the whole file at name: a temporary here, synced,
    // given mode, then renamed over name. Readers see the old file
    // or the new one, never a part. Refuses what mayReplace refuses.
    bool writeFile(const QString &name, const QByteArray &content, FileMode mode, QString *error = nullptr) const;
    // Moves name here to newName in target (same file system), replacing a
    // file or link there (never following it). Where another program may
    // hold either file open for a moment (Windows), it tries again for a
    // few seconds before failing.
    bool rename(const QString &name, const DirectoryHandle &target, const QString &newName,
                QString *error = nullptr) const;
    // Removes the file or link at name (a link itself, never its target).
    // A missing name counts as removed.
    bool removeFile(const QString &name, QString *error = nullptr) const;
    // Removes the directory at name with everything in it, never following
    // a link inside (links are removed as names). A missing name counts as
    // removed; a link at name fails with LinkInTheWay.
    bool removeTree(const QString &name, QString *error = nullptr) const;

    // Removes the folder at name only when createTemporaryDirectory could
    // have made it: this process's user owns it, only that user may write to
    // it, it is on this directory's file system, and it holds nothing but
    // files and links of that user, and folders that user alone may enter
    // holding nothing but those. Anything else stays (NotPermitted):
    // removing it could delete what someone else left there. A missing name
    // counts as removed; a link at name fails with LinkInTheWay.
    bool removeTemporaryDirectory(const QString &name, QString *error = nullptr) const;

    // Takes an exclusive advisory lock on this directory without waiting;
    // one not held when another holds one. Anyone who may open the directory
    // can hold it: it marks a folder of one's own as in use, and is never
    // waited for.
    DirectoryLock tryLock() const;

private:
    friend class DirectoryLock;
    // The system's own handle (a descriptor here, a HANDLE on Windows).
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;
    // Each system's own: closes a handle of this class or of DirectoryLock.
    static void release(NativeHandle handle);

    explicit DirectoryHandle(NativeHandle handle)
        : m_handle(handle)
    {
    }
    static DirectoryHandle walk(const QString &absolutePath, bool unshared, QString *error, FileReason *reason);
    // A second handle to this same directory.
    DirectoryHandle reopen(QString *error) const;
    // openDirectory() for removing name: *gone (and error untouched) when
    // nothing is there, which counts as removed.
    DirectoryHandle openToRemove(const QString &name, bool *gone, QString *error) const;
    // What removeTemporaryDirectory may take from this folder: only
    // files and links of this process's user and, with batchesToo, folders
    // that user alone may enter holding nothing but those.
    bool holdsOnlyTemporaries(bool batchesToo) const;
    // Removes what holdsOnlyTemporaries found here.
    bool clearTemporaries(QString *error) const;
    // One component: not empty, no separator, not "." or "..".
    static bool isOneComponent(const QString &name);
    static QString temporaryName();
    NativeHandle m_handle = kNoHandle;
};

// Whether name is one that createTemporary or createTemporaryDirectory gives.
bool isTemporaryName(const QString &name);

// The system's words for reason, as a failing call puts them in its error;
// plain words for a link.
QString errorText(FileError reason);

// Gives the open file mode (umask-independent, no special bits).
bool setFileMode(QFile *file, FileMode mode, QString *error = nullptr);
// Gives the open file target the owner and the whole mode (special bits
// included) of the open file source, for a copy that takes source's place.
// Windows gives a new file its creator's rights: nothing to take over there.
bool takeOverOwnerAndMode(const QFileDevice &source, const QFileDevice &target, QString *error = nullptr);
// Writes all of data to device. A short write (a full disk, a file size
// limit) gives no reason; the attempt after it fails with the system's,
// which then goes to error.
bool writeAll(QIODevice *device, const char *data, qint64 size, QString *error = nullptr);
// Writes what the open file still buffers and syncs it to disk.
bool syncFile(QFile *file, QString *error = nullptr);

} // namespace Platform
