#include "directoryhandle.h"

#include "folderaccess.h"
#include "processtoken.h"
#include "systemfolders.h"
#include "widetext.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <optional>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>

namespace Platform {

namespace {

// Newer than MinGW's headers.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD ERROR_DIRECTORY_NOT_SUPPORTED = 336;
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;
#endif

// The codes the system gives for each reason, the usual one first.
struct KnownError
{
    DWORD code;
    FileError reason;
};

const KnownError kKnownErrors[] = {
    {ERROR_FILE_NOT_FOUND, FileError::NotFound},
    {ERROR_PATH_NOT_FOUND, FileError::NotFound},
    {ERROR_FILE_EXISTS, FileError::Exists},
    {ERROR_ALREADY_EXISTS, FileError::Exists},
    {ERROR_ACCESS_DENIED, FileError::AccessDenied},
    {ERROR_NOT_SUPPORTED, FileError::NotPermitted},
    {ERROR_CANT_RESOLVE_FILENAME, FileError::LinkInTheWay},
    {ERROR_CANT_ACCESS_FILE, FileError::LinkInTheWay},
    {ERROR_DIRECTORY_NOT_SUPPORTED, FileError::IsDirectory},
    {ERROR_DIRECTORY, FileError::NotDirectory},
    {ERROR_INVALID_NAME, FileError::InvalidName},
    {ERROR_DISK_FULL, FileError::NoSpace},
    {ERROR_HANDLE_DISK_FULL, FileError::NoSpace},
    {ERROR_DISK_QUOTA_EXCEEDED, FileError::QuotaExceeded},
    {ERROR_WRITE_PROTECT, FileError::ReadOnlyFileSystem},
    {ERROR_FILE_TOO_LARGE, FileError::FileTooLarge},
    {ERROR_FILENAME_EXCED_RANGE, FileError::NameTooLong},
};

// The first matching row wins, so the order of the table matters: NotFound gives
// ERROR_FILE_NOT_FOUND, not ERROR_PATH_NOT_FOUND. A reason without a row gives ERROR_GEN_FAILURE.
DWORD codeOf(FileError reason)
{
    for (const KnownError &known : kKnownErrors) {
        if (known.reason == reason)
            return known.code;
    }
    return ERROR_GEN_FAILURE;
}

// Every code of a known reason gets that reason's words, so callers can tell them.
QString codeText(DWORD code)
{
    for (const KnownError &known : kKnownErrors) {
        if (known.code == code)
            return errorText(known.reason);
    }
    return qt_error_string(int(code));
}


std::optional<FileError> reasonOf(DWORD code)
{
    for (const KnownError &known : kKnownErrors) {
        if (known.code == code)
            return known.reason;
    }
    return std::nullopt;
}

bool failWith(FileError reason, QString *error, FileReason *given = nullptr)
{
    if (error)
        *error = errorText(reason);
    if (given)
        *given = reason;
    return false;
}

bool failWithCode(DWORD code, QString *error, FileReason *given = nullptr)
{
    if (error)
        *error = codeText(code);
    if (given)
        *given = reasonOf(code);
    return false;
}

bool failWithLastError(QString *error, FileReason *given = nullptr)
{
    return failWithCode(::GetLastError(), error, given);
}

// The system tells a missing last component from a missing folder on the way to it; both mean that
// the path is not there.
bool isMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

HANDLE native(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The class keeps its handles as integers; the cast loses nothing, so native() gives back the same
// handle.
std::intptr_t opaque(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// The path the system resolves the open handle to now, "\\?\C:\dir" (long
// paths, no further normalisation).
QString finalPath(HANDLE handle)
{
    std::wstring buffer(MAX_PATH, L'\0');
    // The call returns the length without the terminator when the path fits, else the size needed
    // including it. A path of 300 characters first returns 301 against a buffer of 260; the buffer
    // grows to 302 and the next call returns 300, which is below 302. It is a loop because a
    // rename in between can lengthen the path again.
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, &buffer[0], DWORD(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return QString();
        if (length < buffer.size())
            return QString::fromWCharArray(buffer.data(), int(length));
        buffer.resize(length + 1);
    }
}

// The name is appended as it stands, so callers check it with isOneComponent() first; the "*" of
// entryNames() is the exception. For "\\?\C:\dir" and "a" the result is "\\?\C:\dir\a". When the
// handle has no path the result is empty, and the system call that gets it fails.
QString childPath(HANDLE dir, const QString &name)
{
    const QString parent = finalPath(dir);
    if (parent.isEmpty())
        return QString();
    // A drive's root already ends in its separator.
    const QString separator = parent.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\");
    return parent + separator + name;
}

// A path as the rest of the program writes it: "C:/dir", "//server/share/dir".
QString displayPath(QString path)
{
    // The longer prefix is tested first because the shorter one matches it too.
    // "\\?\UNC\server\share" loses 8 characters and gets two backslashes back, ending as
    // "//server/share"; "\\?\C:\dir" loses 4 and ends as "C:/dir".
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\")))
        path = QStringLiteral("\\\\") + path.mid(8);
    else if (path.startsWith(QLatin1String("\\\\?\\")))
        path = path.mid(4);
    return QDir::fromNativeSeparators(path);
}

bool informationOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information)
{
    return ::GetFileInformationByHandle(handle, information) != 0;
}

// The opened handle is the very name asked for in dir: a folder on the way
// that was swapped for a junction meanwhile would lead somewhere else.
bool isChildOf(HANDLE dir, HANDLE child, const QString &name)
{
    const QString expected = childPath(dir, name);
    // The comparison ignores case because a name may be asked for in another case than the one
    // stored on disk. An unresolved parent counts as a mismatch; without that test, two failed
    // lookups would compare equal as empty strings.
    return !expected.isEmpty() && finalPath(child).compare(expected, Qt::CaseInsensitive) == 0;
}

// Sharing deletion lets a folder be renamed or removed while a handle to it is open. removeTree()
// and removeTemporaryDirectory() depend on it: they remove a folder while their own handle still
// holds it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A link at the name itself is opened as the link, never followed.
constexpr DWORD kOpenDirectory = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE openDirectoryPath(const QString &path)
{
    HANDLE handle =
        ::CreateFileW(wideText(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kOpenDirectory, nullptr);
    // A folder that may be passed through but not listed still serves as a base.
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle = ::CreateFileW(wideText(path), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                               kOpenDirectory, nullptr);
    return handle;
}

// Refuses (and closes) what is not a real folder: a junction or symbolic
// link someone planted is never passed through.
HANDLE checkedDirectory(HANDLE handle, QString *error, FileReason *given = nullptr)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!informationOf(handle, &information)) {
        failWithLastError(error, given);
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    FileError reason = FileError::NotFound;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        reason = FileError::LinkInTheWay;
    else if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        reason = FileError::NotDirectory;
    else
        return handle;
    ::CloseHandle(handle);
    failWith(reason, error, given);
    return INVALID_HANDLE_VALUE;
}

HANDLE openDirectoryAt(HANDLE parent, const QString &name, QString *error, FileReason *given = nullptr)
{
    const HANDLE handle = openDirectoryPath(childPath(parent, name));
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError(error, given);
        return handle;
    }
    if (!isChildOf(parent, handle, name)) {
        ::CloseHandle(handle);
        failWith(FileError::LinkInTheWay, error, given);
        return INVALID_HANDLE_VALUE;
    }
    return checkedDirectory(handle, error, given);
}

// Length of the root of a cleaned absolute path: "C:/" or "//server/share/"; 0 when it has none.
int rootLength(const QString &path)
{
    if (path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/'))
        return 3;
    if (!path.startsWith(QLatin1String("//")))
        return 0;
    // In "//server/share/x" the slashes after the server and the share are at 8 and 14, so the
    // root is 15 long. "//server" has no share and gives 0, as does an empty server or share name.
    // "//server/share" without its last slash gives -1: a share is named, but the root is not
    // complete.
    const int server = path.indexOf(QLatin1Char('/'), 2);
    const int share = server < 0 ? -1 : path.indexOf(QLatin1Char('/'), server + 1);
    if (server <= 2 || share == server + 1)
        return 0;
    return share < 0 ? -1 : share + 1;
}

QString cleanAbsolute(const QString &path)
{
    // cleanPath() drops the slash at the end of a share, and rootLength() needs it.
    // "//server/share" is 14 long and has a root of 15 once a slash is added, so it gets one; so
    // does "C:", with 2 and 3. "C:/dir" has a root of 3 against 7 and stays as it is. "C:"
    // therefore means the root of the drive, not the current folder on it.
    QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // A bare root: "C:" or "//server/share".
    if (rootLength(cleaned + QLatin1Char('/')) == cleaned.size() + 1)
        cleaned += QLatin1Char('/');
    return cleaned;
}

QString longRoot(const QString &root)
{
    // "C:/" becomes "\\?\C:\" and "//server/share/" becomes "\\?\UNC\server\share\", where mid(2)
    // drops the two leading backslashes. This is the form finalPath() returns as well, so long
    // paths work from the first step on.
    const QString native = QDir::toNativeSeparators(root);
    return root.startsWith(QLatin1String("//")) ? QStringLiteral("\\\\?\\UNC\\") + native.mid(2)
                                                : QStringLiteral("\\\\?\\") + native;
}

bool setReadOnly(HANDLE handle, bool readOnly, QString *error, FileReason *given = nullptr)
{
    FILE_BASIC_INFO basic = {};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return failWithLastError(error, given);
    const DWORD attributes = readOnly ? (basic.FileAttributes | FILE_ATTRIBUTE_READONLY)
                                      : (basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (attributes == basic.FileAttributes)
        return true;
    // Zero times leave them as they are.
    FILE_BASIC_INFO change = {};
    change.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &change, sizeof change)
           || failWithLastError(error, given);
}

// Works on the open file and not on a path, so it hits the very file that was created wherever its
// name leads now. The handle needs DELETE access, and the file goes once its handles are closed.
void deleteOpenFile(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Takes over the handle in every case. Until _open_osfhandle() succeeds it is closed with
// CloseHandle(); after that the descriptor owns it and _close() ends both; once the QFile is open,
// closing the file does so. Closing the handle directly at a later stage would close it twice.
// _O_BINARY keeps the C library from translating line ends.
bool adopt(HANDLE handle, QFile *file, QIODevice::OpenMode mode, int flags, QString *error)
{
    const int fd = ::_open_osfhandle(opaque(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return failWith(FileError::NotPermitted, error);
    }
    if (file->open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::_close(fd);
    return failWith(FileError::NotPermitted, error);
}

// The handle is borrowed: the QFile keeps it and closes it.
HANDLE fileHandle(QFile *file)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file->handle()));
}

// Removes a name without following it: a link to a folder is removed as
// the link. A read-only file is made writable first, as deleting needs.
// ERROR_SUCCESS or the system's code.
DWORD removeName(const QString &path, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(wideText(path), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wideText(path)) != 0
                                                                 : ::DeleteFileW(wideText(path)) != 0;
    return removed ? DWORD(ERROR_SUCCESS) : ::GetLastError();
}

// Removes everything inside the folder at path, never following links.
bool clearDirectory(const QString &path)
{
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileExW(wideText(path + QStringLiteral("\\*")), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool cleared = true;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString child = path + QLatin1Char('\\') + name;
        const bool realFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (realFolder)
            cleared = clearDirectory(child) && cleared;
        cleared = removeName(child, found.dwFileAttributes) == ERROR_SUCCESS && cleared;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return cleared;
}

// Creates the folder at name when missing (with attributes' access list),
// then opens it: made or already there, it must be a real folder right here.
HANDLE makeDirectoryAt(HANDLE parent, const QString &name, SECURITY_ATTRIBUTES *attributes, QString *error)
{
    if (!::CreateDirectoryW(wideText(childPath(parent, name)), attributes)
        && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        failWithLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return openDirectoryAt(parent, name, error);
}

// Not a bare "access denied": the reason names the folder and who could change it.
bool refuseChangeable(HANDLE dir, QString *error)
{
    std::vector<BYTE> installer = tokenUser(::GetCurrentProcess());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = ::GetSecurityInfo(dir, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        return !failWithCode(code, error);
    const QString changers = folderChangers(descriptor, installer.empty() ? nullptr : installer.data());
    ::LocalFree(descriptor);
    if (changers.isEmpty())
        return false;
    if (error)
        *error = QStringLiteral("%1: %2; elevated, the installer writes only where nobody but administrators can "
                                "change the files")
                     .arg(QDir::toNativeSeparators(displayPath(finalPath(dir))), changers);
    return true;
}

// A scanner or a program still running often holds a fresh file for a
// moment without sharing delete; a rename over it (or of it) fails until it
// lets go. Long enough for a scan, short enough that a program that keeps
// the file open ends the installation soon with a clear reason.
constexpr int kHeldFileWaitMs = 5000;
constexpr int kHeldFilePauseMs = 250;

bool mayBeHeld(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// A rename over a file held without sharing delete says "access denied";
// opening it for deletion tells that apart from a real lack of rights.
bool isHeldByAnother(const QString &path)
{
    const HANDLE handle = ::CreateFileW(wideText(path), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool moveReplacing(const QString &from, const QString &to, QString *error)
{
    const QDeadlineTimer deadline(kHeldFileWaitMs);
    int pauseMs = 10;
    while (!::MoveFileExW(wideText(from), wideText(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = ::GetLastError();
        if (!mayBeHeld(code) || deadline.hasExpired()) {
            if (code == ERROR_ACCESS_DENIED && isHeldByAnother(to))
                code = ERROR_SHARING_VIOLATION;
            return failWithCode(code, error);
        }
        QThread::msleep(ulong(qMin(qint64(pauseMs), qMax(deadline.remainingTime(), qint64(1)))));
        pauseMs = qMin(pauseMs * 2, kHeldFilePauseMs);
    }
    return true;
}

// The lock's name: one per folder of one volume, whatever path led there.
QString lockName(HANDLE dir)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!informationOf(dir, &information))
        return QString();
    // The index comes in two halves of 32 bits: high 1 and low 5 give 4294967301. Together with
    // the volume's serial number it names the folder whatever its path or spelling. The "Local\"
    // prefix limits the name to the current logon session.
    const quint64 index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return QStringLiteral("Local\\tarvik-folder-%1-%2").arg(information.dwVolumeSerialNumber).arg(index);
}

} // namespace

bool DirectoryHandle::isOneComponent(const QString &name)
{
    // Keeps childPath() to exactly one step down. A separator would add components, a colon would
    // name a stream inside a file, and "*" or "?" would be a pattern in a search.
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The system drops a trailing dot or space, which would name another file.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || forbidden.contains(c))
            return false;
    }
    return true;
}

void DirectoryHandle::release(NativeHandle handle)
{
    ::CloseHandle(native(handle));
}

DirectoryHandle DirectoryHandle::open(const QString &absolutePath, QString *error, FileReason *reason)
{
    return walk(absolutePath, false, error, reason);
}

// Elevated, the folder itself is judged by its access list. Its parents are
// not: a user's own D:\Games may be modified by that user, yet that gives no
// right to delete or rename the folder inside it.
DirectoryHandle DirectoryHandle::openUnshared(const QString &absolutePath, QString *error, FileReason *reason)
{
    return walk(absolutePath, isPrivileged(), error, reason);
}

DirectoryHandle DirectoryHandle::current(QString *error)
{
    // The system resolves the dot against the working directory at this moment; a later change of
    // that directory does not move the handle.
    const HANDLE handle = openDirectoryPath(QStringLiteral("."));
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError(error);
        return DirectoryHandle();
    }
    return DirectoryHandle(opaque(checkedDirectory(handle, error)));
}

DirectoryHandle DirectoryHandle::walk(const QString &absolutePath, bool unshared, QString *error,
                                      FileReason *reason)
{
    const QString path = cleanAbsolute(absolutePath);
    const int root = rootLength(path);
    if (root <= 0) {
        failWith(FileError::InvalidName, error, reason);
        return DirectoryHandle();
    }
    const HANDLE top = openDirectoryPath(longRoot(path.left(root)));
    if (top == INVALID_HANDLE_VALUE) {
        failWithLastError(error, reason);
        return DirectoryHandle();
    }
    DirectoryHandle current(opaque(checkedDirectory(top, error, reason)));
    const QStringList components = path.mid(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : components) {
        if (!current.isValid())
            break;
        if (!isOneComponent(name)) {
            failWith(FileError::InvalidName, error, reason);
            return DirectoryHandle();
        }
        current = DirectoryHandle(opaque(openDirectoryAt(native(current.m_handle), name, error, reason)));
    }
    if (unshared && current.isValid() && refuseChangeable(native(current.m_handle), error)) {
        if (reason)
            *reason = FileError::AccessDenied;
        return DirectoryHandle();
    }
    return current;
}

// A folder's mode has no meaning here (see makeDirectory).
DirectoryHandle DirectoryHandle::create(const QString &absolutePath, FileMode mode, QString *error)
{
    Q_UNUSED(mode)
    // Walk up to the nearest existing ancestor, then create downwards.
    QString existing = cleanAbsolute(absolutePath);
    const int root = rootLength(existing);
    QStringList missing;
    DirectoryHandle base;
    for (;;) {
        QString text;
        FileReason reason;
        base = open(existing, &text, &reason);
        if (base.isValid())
            break;
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (reason != FileError::NotFound || root <= 0 || existing.size() <= root) {
            if (error)
                *error = text;
            return DirectoryHandle();
        }
        missing.prepend(existing.mid(slash + 1));
        existing.truncate(qMax(slash, root));
    }
    // Elevated, what is made for an installation gets the program folders'
    // list at once instead of inheriting a drive root's "users may modify".
    GuardedFolderAttributes guarded;
    SECURITY_ATTRIBUTES *attributes = nullptr;
    if (!missing.isEmpty() && isPrivileged()) {
        attributes = guarded.get();
        if (!attributes) {
            failWithLastError(error);
            return DirectoryHandle();
        }
    }
    for (const QString &name : qAsConst(missing)) {
        if (!isOneComponent(name)) {
            failWith(FileError::InvalidName, error);
            return DirectoryHandle();
        }
        base = DirectoryHandle(opaque(makeDirectoryAt(native(base.m_handle), name, attributes, error)));
        if (!base.isValid())
            break;
    }
    return base;
}

// As openUnshared(): a folder's access here is its ACL, inherited from where
// the installer creates it.
bool DirectoryHandle::isUnshared(QString *error) const
{
    Q_UNUSED(error)
    return true;
}

EntryInfo DirectoryHandle::info(const QString &name) const
{
    EntryInfo info;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!isOneComponent(name)
        || !::GetFileAttributesExW(wideText(childPath(native(m_handle), name)), GetFileExInfoStandard, &data))
        return info;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        info.kind = EntryKind::Link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = EntryKind::Directory;
    else
        info.kind = EntryKind::File;
    info.mode = info.kind == EntryKind::Directory                   ? FileMode::Executable
                : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? FileMode::fromUnixBits(0444)
                                                                    : FileMode::Regular;
    info.size = (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.deviceId = status().deviceId;
    return info;
}

EntryInfo DirectoryHandle::status() const
{
    EntryInfo info;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!informationOf(native(m_handle), &information))
        return info;
    info.kind = EntryKind::Directory;
    info.mode = FileMode::Executable;
    info.deviceId = information.dwVolumeSerialNumber;
    return info;
}

QStringList DirectoryHandle::entryNames() const
{
    QStringList names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileExW(wideText(childPath(native(m_handle), QStringLiteral("*"))),
                                             FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

DirectoryHandle DirectoryHandle::openDirectory(const QString &name, QString *error, FileReason *reason) const
{
    if (!isOneComponent(name)) {
        failWith(FileError::InvalidName, error, reason);
        return DirectoryHandle();
    }
    return DirectoryHandle(opaque(openDirectoryAt(native(m_handle), name, error, reason)));
}

// A folder's read-only attribute says nothing about writing on Windows, and
// a new folder belongs to whoever creates it: mode has no part here.
DirectoryHandle DirectoryHandle::makeDirectory(const QString &name, FileMode mode, QString *error) const
{
    Q_UNUSED(mode)
    if (!isOneComponent(name)) {
        failWith(FileError::InvalidName, error);
        return DirectoryHandle();
    }
    return DirectoryHandle(opaque(makeDirectoryAt(native(m_handle), name, nullptr, error)));
}

DirectoryHandle DirectoryHandle::reopen(QString *error) const
{
    const HANDLE same = openDirectoryPath(finalPath(native(m_handle)));
    if (same == INVALID_HANDLE_VALUE) {
        failWithLastError(error);
        return DirectoryHandle();
    }
    return DirectoryHandle(opaque(checkedDirectory(same, error)));
}

// Changes nothing and leaves error alone; the result is false only for an invalid handle.
bool DirectoryHandle::setMode(FileMode mode, QString *error) const
{
    Q_UNUSED(mode)
    Q_UNUSED(error)
    return isValid();
}

bool DirectoryHandle::createFile(const QString &name, FileMode mode, QFile *file, QString *error,
                                 FileReason *reason) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error, reason);
    // CREATE_NEW: fails when anything, link included, has the name.
    const HANDLE handle = ::CreateFileW(wideText(childPath(native(m_handle), name)), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failWithLastError(error, reason);
    if (!isChildOf(native(m_handle), handle, name)) {
        deleteOpenFile(handle);
        ::CloseHandle(handle);
        return failWith(FileError::LinkInTheWay, error, reason);
    }
    // The handle keeps its right to write once the file is read-only.
    if (!setReadOnly(handle, mode.isReadOnly(), error, reason)) {
        deleteOpenFile(handle);
        ::CloseHandle(handle);
        return false;
    }
    // Qt's buffer would report a short write only when flushed, without a reason.
    return adopt(handle, file, QIODevice::WriteOnly | QIODevice::Unbuffered, _O_WRONLY, error);
}

bool DirectoryHandle::createTemporary(QString *name, FileMode mode, QFile *file, QString *error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName();
        FileReason reason;
        if (createFile(*name, mode, file, error, &reason))
            return true;
        if (reason != FileError::Exists)
            return false;
    }
    return false;
}

DirectoryHandle DirectoryHandle::createTemporaryDirectory(QString *name, QString *error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName();
        if (::CreateDirectoryW(wideText(childPath(native(m_handle), *name)), nullptr))
            return openDirectory(*name, error);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    failWithLastError(error);
    return DirectoryHandle();
}

bool DirectoryHandle::openForReading(const QString &name, QFile *file, QString *error) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error);
    const HANDLE handle =
        ::CreateFileW(wideText(childPath(native(m_handle), name)), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failWithLastError(error);
    BY_HANDLE_FILE_INFORMATION information = {};
    FileError reason = FileError::NotPermitted;
    if (!informationOf(handle, &information) || !isChildOf(native(m_handle), handle, name)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        reason = FileError::LinkInTheWay;
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        reason = FileError::IsDirectory;
    else if (::GetFileType(handle) == FILE_TYPE_DISK)
        return adopt(handle, file, QIODevice::ReadOnly, _O_RDONLY, error);
    ::CloseHandle(handle);
    return failWith(reason, error);
}

// The path is read from the handle at each call, so it shows where the folder is now. The name is
// neither checked nor looked up.
QString DirectoryHandle::entryPath(const QString &name) const
{
    return displayPath(finalPath(native(m_handle))) + QLatin1Char('/') + name;
}

bool DirectoryHandle::openForAppending(const QString &name, FileMode mode, QFile *file, QString *error) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error);
    const QString path = childPath(native(m_handle), name);
    constexpr DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | DELETE;
    HANDLE handle = ::CreateFileW(wideText(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool created = handle != INVALID_HANDLE_VALUE;
    if (!created && ::GetLastError() == ERROR_FILE_EXISTS)
        handle = ::CreateFileW(wideText(path), access & ~DWORD(DELETE), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failWithLastError(error);
    BY_HANDLE_FILE_INFORMATION information = {};
    std::optional<FileError> refusal;
    if (!informationOf(handle, &information) || !isChildOf(native(m_handle), handle, name)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        refusal = FileError::LinkInTheWay;
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = FileError::IsDirectory;
    // Only a regular file with a single name: a hard link elsewhere is refused.
    else if (information.nNumberOfLinks != 1 || ::GetFileType(handle) != FILE_TYPE_DISK)
        refusal = FileError::NotPermitted;
    if (refusal || (created && !setReadOnly(handle, mode.isReadOnly(), error))) {
        if (created)
            deleteOpenFile(handle);
        ::CloseHandle(handle);
        return refusal ? failWith(*refusal, error) : false;
    }
    return adopt(handle, file, QIODevice::WriteOnly | QIODevice::Append, _O_WRONLY | _O_APPEND, error);
}

bool DirectoryHandle::rename(const QString &name, const DirectoryHandle &target, const QString &newName,
                             QString *error) const
{
    if (!isOneComponent(name) || !isOneComponent(newName))
        return failWith(FileError::InvalidName, error);
    // Replaces a file or link at newName itself, never what a link points to.
    return moveReplacing(childPath(native(m_handle), name), childPath(native(target.m_handle), newName), error);
}

bool DirectoryHandle::removeFile(const QString &name, QString *error) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error);
    const QString path = childPath(native(m_handle), name);
    const DWORD attributes = ::GetFileAttributesW(wideText(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isMissing(::GetLastError()) || failWithLastError(error);
    const bool realFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (realFolder)
        return failWith(FileError::IsDirectory, error);
    const DWORD code = removeName(path, attributes);
    return code == ERROR_SUCCESS || isMissing(code) || failWithCode(code, error);
}

bool DirectoryHandle::removeTree(const QString &name, QString *error) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error);
    bool gone = false;
    const DirectoryHandle tree = openToRemove(name, &gone, error);
    if (!tree.isValid())
        return gone;
    const QString path = finalPath(native(tree.m_handle));
    const bool cleared = clearDirectory(path);
    if (::RemoveDirectoryW(wideText(path)))
        return true;
    return cleared ? failWithLastError(error) : failWith(FileError::AccessDenied, error);
}

// Windows gives no owner to tell the installer's own folder from another's:
// what it checks is that the folder is real, on this volume, and holds
// nothing but files and links, and real folders holding nothing but those.
bool DirectoryHandle::removeTemporaryDirectory(const QString &name, QString *error) const
{
    bool gone = false;
    const DirectoryHandle leftover = openToRemove(name, &gone, error);
    if (!leftover.isValid())
        return gone;
    if (leftover.status().deviceId != status().deviceId || !leftover.holdsOnlyTemporaries(true))
        return failWith(FileError::NotPermitted, error);
    if (!leftover.clearTemporaries(error))
        return false;
    return ::RemoveDirectoryW(wideText(finalPath(native(leftover.m_handle)))) || failWithLastError(error);
}

bool DirectoryHandle::holdsOnlyTemporaries(bool batchesToo) const
{
    for (const QString &entry : entryNames()) {
        if (info(entry).kind != EntryKind::Directory)
            continue;
        const DirectoryHandle batch = batchesToo ? openDirectory(entry) : DirectoryHandle();
        if (!batch.isValid() || !batch.holdsOnlyTemporaries(false))
            return false;
    }
    return true;
}

// Folders take no byte-range locks here: a named object per folder stands
// in, held while it exists; it goes with the lock, also when the process dies.
DirectoryLock DirectoryHandle::tryLock() const
{
    const QString name = lockName(native(m_handle));
    if (name.isEmpty())
        return DirectoryLock();
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wideText(name));
    if (!mutex)
        return DirectoryLock();
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return DirectoryLock();
    }
    return DirectoryLock(opaque(mutex));
}

QString errorText(FileError reason)
{
    if (reason == FileError::LinkInTheWay)
        return QStringLiteral("A link or junction is in the way; the installer never writes through one");
    // The words come from the first code listed for the reason, so codeText() gives
    // ERROR_ALREADY_EXISTS the same text as ERROR_FILE_EXISTS.
    return qt_error_string(int(codeOf(reason)));
}

bool setFileMode(QFile *file, FileMode mode, QString *error)
{
    // Only the read-only part of the mode has an effect, and the file must be open with the right
    // to change attributes.
    return setReadOnly(fileHandle(file), mode.isReadOnly(), error);
}

bool takeOverOwnerAndMode(const QFileDevice &source, const QFileDevice &target, QString *error)
{
    // Reports success without looking at either file, so the target keeps the owner and attributes
    // it already has.
    Q_UNUSED(source)
    Q_UNUSED(target)
    Q_UNUSED(error)
    return true;
}

bool syncFile(QFile *file, QString *error)
{
    // Qt's own buffer has to go to the system first, or FlushFileBuffers() would write to disk
    // without those bytes. Qt gives no system code for a failed flush, so a general reason stands
    // in.
    if (!file->flush())
        return failWith(FileError::NotPermitted, error);
    return ::FlushFileBuffers(fileHandle(file)) || failWithLastError(error);
}

} // namespace Platform
