#include "testenvironment.h"

#include <QDir>
#include <QFile>

namespace {

struct Location
{
    const char *variable;
    const char *relative;
};

// Laid out like a machine, so tests can name the places they expect.
constexpr Location kLocations[] = {
    {"TARVIK_REGISTRY_DIR", "registry"},
    {"HOME", "home"},
    {"XDG_DATA_HOME", "home/.local/share"},
    {"XDG_CONFIG_HOME", "home/.config"},
    {"XDG_CACHE_HOME", "home/.cache"},
    {"XDG_STATE_HOME", "home/.local/state"},
    {"XDG_DATA_DIRS", "usr/share"},
    {"XDG_CONFIG_DIRS", "etc/xdg"},
    {"XDG_RUNTIME_DIR", "run"},
};

} // namespace

namespace TestEnvironment {

void isolate(const QString &root)
{
    for (const Location &location : kLocations) {
        const QString dir = root + QLatin1Char('/') + QLatin1String(location.relative);
        QDir().mkpath(dir);
        qputenv(location.variable, QFile::encodeName(dir));
    }
    // The runtime directory must be private, or Qt warns and ignores it.
    QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qunsetenv("SUDO_USER");
    qunsetenv("SUDO_UID");
    qunsetenv("SUDO_GID");
}

} // namespace TestEnvironment

IsolatedEnvironment::IsolatedEnvironment()
{
    TestEnvironment::isolate(m_dir.path());
}

QString IsolatedEnvironment::path(const QString &relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}
