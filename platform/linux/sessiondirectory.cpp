#include "sessiondirectory.h"

#include "posixfiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr mode_t kPrivateMode = S_IRWXU;

// Opened without following a link, so the checks hold for the folder itself.
// A folder that cannot be opened for want of a descriptor may well be
// trusted: error says so, rather than that it is missing.
bool isOwnPrivateDirectory(const QByteArray &path, bool makePrivate, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error && (errno == EMFILE || errno == ENFILE))
            *error = errnoText(errno);
        return false;
    }
    struct stat status = {};
    bool trusted = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
    if (trusted && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        trusted = makePrivate && ::fchmod(fd, kPrivateMode) == 0;
    ::close(fd);
    return trusted;
}

QString fallbackDirectory(const QString &parent, QString *error)
{
    if (parent.isEmpty())
        return QString();
    // The cache folder may not exist yet; it is the user's own, like the home.
    QDir().mkpath(parent);
    const QString path = parent + QStringLiteral("/tarvik-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), kPrivateMode);
    return isOwnPrivateDirectory(native, true, error) ? path : QString();
}

} // namespace

QString sessionDirectory(const QString &fallbackParent, QString *error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isOwnPrivateDirectory(runtime, false, error))
        return QFile::decodeName(runtime);
    return fallbackDirectory(fallbackParent, error);
}

QString sessionDirectory(QString *error)
{
    return sessionDirectory(sessionFallbackParent(), error);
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
