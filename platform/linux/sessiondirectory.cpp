/*
 * Picks a folder that belongs to the effective user and is closed to group and others.
 * XDG_RUNTIME_DIR is taken if it passes that check as it stands; otherwise a folder named after
 * the user id is made under the fallback parent. An empty string means that neither could be used.
 */
#include "sessiondirectory.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr mode_t kPrivateMode = S_IRWXU;

// Opened without following a link, so the checks hold for the folder itself.
bool isOwnPrivateDirectory(const QByteArray &path, bool makePrivate)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    bool trusted = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
    // With mode 0750 the runtime folder is refused and left as it is, while the fallback folder is
    // narrowed to 0700 and accepted.
    if (trusted && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        trusted = makePrivate && ::fchmod(fd, kPrivateMode) == 0;
    ::close(fd);
    return trusted;
}

QString fallbackDirectory(const QString &parent)
{
    if (parent.isEmpty())
        return QString();
    // The cache folder may not exist yet; it is the user's own, like the home.
    QDir().mkpath(parent);
    const QString path = parent + QStringLiteral("/tarvik-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), kPrivateMode);
    // The result of mkdir() does not matter: it fails when the folder is left from an earlier run,
    // and this check decides for old and new folders alike.
    return isOwnPrivateDirectory(native, true) ? path : QString();
}

} // namespace

QString sessionDirectory(const QString &fallbackParent)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isOwnPrivateDirectory(runtime, false))
        return QFile::decodeName(runtime);
    return fallbackDirectory(fallbackParent);
}

QString sessionDirectory()
{
    return sessionDirectory(sessionFallbackParent());
}

QString sessionFallbackParent()
{
    if (::geteuid() == 0)
        return QStringLiteral("/run");
    const QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    // An unset variable gives an empty path, which is not absolute, so it is passed over just like
    // a relative one.
    if (QDir::isAbsolutePath(cache))
        return QDir::cleanPath(cache);
    const QString home = QFile::decodeName(qgetenv("HOME"));
    return QDir::isAbsolutePath(home) ? QDir::cleanPath(home) + QStringLiteral("/.cache") : QString();
}

} // namespace Platform
