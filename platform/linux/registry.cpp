#include "registry.h"

#include "directoryhandle.h"
#include "posixfiles.h"
#include "systemfolders.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Values keep their registry type in the INI file, the way .reg exports do.
const QString kStringTag = QStringLiteral("sz:");
const QString kDwordTag = QStringLiteral("dword:");
// Every user may read the registry, as on Windows; only its owner writes it.
constexpr FileMode kFileMode = FileMode::Regular;
// Writers take turns on a file only the registry's user can open: the folder
// itself may be opened, and so locked, by every user.
const QString kLockName = QStringLiteral("registry.lock");
// A writer holds the lock while it replaces one small file. Far longer means
// it is kept on purpose: the write then fails instead of waiting for ever.
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 10;

QString viewFileName(RegistryView view)
{
    return view == RegistryView::Bits32 ? QStringLiteral("registry32.ini") : QStringLiteral("registry64.ini");
}

// QSettings reads '\\' in a key as a group separator; spell it out as '/'.
QString groupOf(const QString &keyPath)
{
    QString group = keyPath;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (group.endsWith(QLatin1Char('/')))
        group.chop(1);
    return group;
}

// The view's INI text; a missing file, or a link where it belongs, is an
// empty registry (a write replaces the link with a real file).
bool readView(const DirectoryHandle &dir, const QString &fileName, QByteArray *text, QString *error)
{
    text->clear();
    const EntryKind kind = dir.info(fileName).kind;
    if (kind == EntryKind::Missing || kind == EntryKind::Link)
        return true;
    QFile file;
    if (!dir.openForReading(fileName, &file, error))
        return false;
    *text = file.readAll();
    return true;
}

// QSettings parses and writes the INI text in a private folder of its own;
// only the finished text reaches the registry folder, in one piece.
bool throughSettings(QByteArray *text, const std::function<void(QSettings &)> &use)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("view.ini"));
    QFile file(path);
    if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) || file.write(*text) != text->size())
        return false;
    file.close();
    {
        QSettings settings(path, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        settings.setIniCodec("UTF-8");
#endif
        use(settings);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = file.readAll();
    return true;
}

bool refuseLock(const QString &reason, QString *error)
{
    *error = QStringLiteral("%1: %2").arg(kLockName, reason);
    return false;
}

// Opens the writers' lock file in dir, never through a link, and takes its
// lock, waiting kLockWaitMs at most. The lock lasts while lock stays open.
bool takeWriterLock(const DirectoryHandle &dir, QFile *lock, QString *error)
{
    QString reason;
    if (!dir.openForAppending(kLockName, FileMode::Private, lock, &reason))
        return refuseLock(reason, error);
    struct stat status = {};
    if (::fstat(lock->handle(), &status) != 0)
        return refuseLock(errnoText(errno), error);
    // Whoever else owns it could hold it as long as they like.
    if (status.st_uid != ::geteuid())
        return refuseLock(QStringLiteral("owned by user %1, not by this one").arg(status.st_uid), error);
    if ((status.st_mode & 077) != 0 && ::fchmod(lock->handle(), permissionBits(FileMode::Private)) != 0)
        return refuseLock(errnoText(errno), error);
    const QDeadlineTimer deadline(kLockWaitMs);
    while (::flock(lock->handle(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refuseLock(errnoText(errno), error);
        if (deadline.hasExpired())
            return refuseLock(QStringLiteral("held by another process for more than %1 s").arg(kLockWaitMs / 1000),
                              error);
        QThread::msleep(kLockPollMs);
    }
    return true;
}

} // namespace

QString RegistryKey::storageDirectory()
{
    const QByteArray moved = qgetenv("TARVIK_REGISTRY_DIR");
    if (!moved.isEmpty())
        return QFileInfo(QFile::decodeName(moved)).absoluteFilePath();
    return isPrivileged() ? QStringLiteral("/var/lib/tarvik/registry")
                          : dataHome() + QStringLiteral("/tarvik/registry");
}

RegistryKey::RegistryKey(const QString &keyPath, RegistryView view)
    : m_group(groupOf(keyPath))
    , m_view(view)
{
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::contains(const QString &name) const
{
    return value(name).isValid();
}

QVariant RegistryKey::value(const QString &name) const
{
    QString raw;
    read([&](QSettings &settings) { raw = settings.value(m_group + QLatin1Char('/') + name).toString(); });
    if (raw.startsWith(kStringTag))
        return raw.mid(kStringTag.size());
    if (raw.startsWith(kDwordTag)) {
        bool ok = false;
        const quint32 number = raw.mid(kDwordTag.size()).toUInt(&ok, 16);
        return ok ? QVariant(number) : QVariant();
    }
    return {};
}

QStringList RegistryKey::valueNames() const
{
    QStringList names;
    read([&](QSettings &settings) {
        settings.beginGroup(m_group);
        names = settings.childKeys();
        settings.endGroup();
    });
    return names;
}

bool RegistryKey::setValues(const QList<QPair<QString, QVariant>> &values)
{
    return edit([&](QSettings &settings) {
        for (const auto &[name, data] : values) {
            const QString stored = data.userType() == QMetaType::UInt
                                       ? kDwordTag + QStringLiteral("%1").arg(data.toUInt(), 8, 16, QLatin1Char('0'))
                                       : kStringTag + data.toString();
            settings.setValue(m_group + QLatin1Char('/') + name, stored);
        }
    });
}

bool RegistryKey::remove()
{
    return edit([&](QSettings &settings) { settings.remove(m_group); });
}

QString RegistryKey::errorString() const
{
    return m_error;
}

void RegistryKey::read(const std::function<void(QSettings &)> &use) const
{
    const DirectoryHandle dir = DirectoryHandle::open(storageDirectory());
    QByteArray text;
    if (dir.isValid())
        readView(dir, viewFileName(m_view), &text, nullptr);
    throughSettings(&text, use);
}

bool RegistryKey::edit(const std::function<void(QSettings &)> &change)
{
    m_error.clear();
    const DirectoryHandle dir = DirectoryHandle::create(storageDirectory(), FileMode::Executable, &m_error);
    if (!dir.isValid())
        return false;
    // One writer at a time, across processes: read, change and replace as one step.
    QFile lock;
    if (!takeWriterLock(dir, &lock, &m_error))
        return false;
    const QString fileName = viewFileName(m_view);
    QByteArray before;
    if (!readView(dir, fileName, &before, &m_error))
        return false;
    QByteArray after = before;
    if (!throughSettings(&after, change)) {
        m_error = QStringLiteral("the registry text could not be prepared");
        return false;
    }
    // Removing what is not there writes nothing, as a lookup must not create the registry.
    const bool unchanged = after == before && dir.info(fileName).kind != EntryKind::Link;
    return unchanged || dir.writeFile(fileName, after, kFileMode, &m_error);
}

} // namespace Platform
