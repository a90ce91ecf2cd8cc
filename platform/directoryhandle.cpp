#include "directoryhandle.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

// What every system's handle does alike, through its own primitives.

namespace Platform {

namespace {

const QLatin1String kTemporaryPrefix(".tarvik-");
constexpr int kTemporaryNameLength = 14;

// Returns false in every case, so a caller can return it directly or put it after ||.
bool failWith(FileError reason, QString *error)
{
    if (error)
        *error = errorText(reason);
    return false;
}

} // namespace

DirectoryHandle::~DirectoryHandle()
{
    if (isValid())
        release(m_handle);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle &&other) noexcept
    : m_handle(other.m_handle)
{
    other.m_handle = kNoHandle;
}

DirectoryHandle &DirectoryHandle::operator=(DirectoryHandle &&other) noexcept
{
    if (this != &other) {
        if (isValid())
            release(m_handle);
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

DirectoryLock::~DirectoryLock()
{
    if (isHeld())
        DirectoryHandle::release(m_handle);
}

DirectoryLock::DirectoryLock(DirectoryLock &&other) noexcept
    : m_handle(other.m_handle)
{
    other.m_handle = kNoHandle;
}

DirectoryLock &DirectoryLock::operator=(DirectoryLock &&other) noexcept
{
    if (this != &other) {
        if (isHeld())
            DirectoryHandle::release(m_handle);
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

// Folders here hold only files and links, as holdsOnlyTemporaries found:
// removeTree takes them without following any.
bool DirectoryHandle::clearTemporaries(QString *error) const
{
    for (const QString &entry : entryNames()) {
        const bool folder = info(entry).kind == EntryKind::Directory;
        if (!(folder ? removeTree(entry, error) : removeFile(entry, error)))
            return false;
    }
    return true;
}

// Short, so that it fits beside a name of the longest length allowed.
QString DirectoryHandle::temporaryName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = kTemporaryPrefix;
    // The prefix takes 8 of the 14 characters, which leaves 6 random ones; the - 1 keeps the
    // array's closing NUL from being drawn.
    while (name.size() < kTemporaryNameLength)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return name;
}

// The system's own separator counts too: on Windows a caller may hand "a\b".
DirectoryHandle DirectoryHandle::makePath(const QString &relativePath, FileMode mode, QString *error) const
{
    QStringList parts = QDir::fromNativeSeparators(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    if (parts.isEmpty())
        return reopen(error);
    DirectoryHandle current;
    const DirectoryHandle *base = this;
    for (const QString &part : parts) {
        current = base->makeDirectory(part, mode, error);
        if (!current.isValid())
            return DirectoryHandle();
        base = &current;
    }
    return current;
}

bool DirectoryHandle::mayReplace(const QString &name, QString *error) const
{
    const EntryInfo existing = info(name);
    switch (existing.kind) {
    case EntryKind::Missing:
    case EntryKind::Link:
        return true;
    case EntryKind::File:
        // Mode 0444 is refused here because a rename would replace the file without regard to its
        // own write bits.
        return !existing.isReadOnly() || failWith(FileError::AccessDenied, error);
    case EntryKind::Directory:
        return failWith(FileError::IsDirectory, error);
    case EntryKind::Other:
        break;
    }
    return failWith(FileError::NotPermitted, error);
}

DirectoryHandle DirectoryHandle::openToRemove(const QString &name, bool *gone, QString *error) const
{
    QString text;
    FileReason reason;
    DirectoryHandle opened = openDirectory(name, &text, &reason);
    *gone = !opened.isValid() && reason == FileError::NotFound;
    if (!opened.isValid() && !*gone && error)
        *error = text;
    return opened;
}

bool DirectoryHandle::writeFile(const QString &name, const QByteArray &content, FileMode mode, QString *error) const
{
    if (!isOneComponent(name))
        return failWith(FileError::InvalidName, error);
    if (!mayReplace(name, error))
        return false;
    QString temporary;
    QFile file;
    if (!createTemporary(&temporary, mode, &file, error))
        return false;
    const bool written = writeAll(&file, content.constData(), content.size(), error) && syncFile(&file, error)
                         && setFileMode(&file, mode, error);
    file.close();
    if (written && rename(temporary, *this, name, error))
        return true;
    removeFile(temporary);
    return false;
}

bool isTemporaryName(const QString &name)
{
    return name.size() == kTemporaryNameLength && name.startsWith(kTemporaryPrefix);
}

bool writeAll(QIODevice *device, const char *data, qint64 size, QString *error)
{
    for (qint64 done = 0; done < size;) {
        const qint64 count = device->write(data + done, size - done);
        // Zero counts as failure too, or the loop would never end. After 4096 of 10000 bytes, the
        // next round offers the remaining 5904.
        if (count <= 0) {
            if (error)
                *error = device->errorString();
            return false;
        }
        done += count;
    }
    return true;
}

} // namespace Platform
