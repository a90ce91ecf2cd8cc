#include "shortcuts.h"

#include "desktopentry.h"
#include "directoryhandle.h"
#include "systemfolders.h"
#include "useraccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>

namespace Platform {

namespace {

// A shortcut on Windows shows the target's own icon; an executable carries
// none here, so the generic program icon of every icon theme stands in.
const QString kIcon = QStringLiteral("application-x-executable");
const QString kCategories = QStringLiteral("Network;");

QString menuDirectory()
{
    if (isPrivileged())
        return firstXdgDirectory("XDG_DATA_DIRS", QStringLiteral("/usr/local/share")) + QStringLiteral("/applications");
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

DesktopEntry shortcutEntry(const QString &name, const QString &target)
{
    const QFileInfo info(target);
    DesktopEntry entry;
    entry.name = name;
    entry.program = info.absoluteFilePath();
    entry.workingDirectory = info.absolutePath();
    entry.icon = kIcon;
    entry.categories = kCategories;
    return entry;
}

QString entryFileName(const QString &name)
{
    return name + QStringLiteral(".desktop");
}

bool createOnDesktop(const QString &name, const QString &target, QString *error)
{
    const DesktopEntry entry = shortcutEntry(name, target);
    const DesktopEntry::Access access = DesktopEntry::Access::Launchable;
    if (const std::optional<UserAccount> owner = sudoUser()) {
        return writeFileAsUser(*owner, userDesktopDirectory(owner->home), entryFileName(name), entry.text(),
                               DesktopEntry::mode(access), error);
    }
    // A missing desktop folder means no desktop shortcut.
    const DirectoryHandle desktop =
        DirectoryHandle::open(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), error);
    return desktop.isValid() && entry.save(desktop, entryFileName(name), access, error);
}

bool createInMenu(const QString &name, const QString &target, QString *error)
{
    const DirectoryHandle menu = DirectoryHandle::create(menuDirectory(), FileMode::Executable, error);
    return menu.isValid()
           && shortcutEntry(name, target).save(menu, entryFileName(name), DesktopEntry::Access::Readable, error);
}

// "$HOME/Desktop" or "/abs/path" inside the quotes of an XDG_DESKTOP_DIR line.
QString expandUserDir(QString value, const QString &home)
{
    if (value.startsWith(QLatin1String("$HOME")))
        value.replace(0, 5, home);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

bool createShortcut(ShortcutPlace place, const QString &name, const QString &target, QString *error)
{
    QString reason;
    const bool created =
        place == ShortcutPlace::Desktop ? createOnDesktop(name, target, &reason) : createInMenu(name, target, &reason);
    if (!created && error)
        *error = reason;
    return created;
}

QString userDesktopDirectory(const QString &home)
{
    const QString fallback = home + QStringLiteral("/Desktop");
    // Root may read this for another user: a regular file only, never a FIFO
    // that would block or a link to somewhere else.
    const DirectoryHandle config = DirectoryHandle::open(home + QStringLiteral("/.config"));
    QFile file;
    if (!config.isValid() || !config.openForReading(QStringLiteral("user-dirs.dirs"), &file))
        return fallback;
    const QString key = QStringLiteral("XDG_DESKTOP_DIR=");
    QTextStream in(&file);
    in.setCodec("UTF-8");
    for (QString line; in.readLineInto(&line);) {
        line = line.trimmed();
        if (!line.startsWith(key))
            continue;
        const QString dir = expandUserDir(line.mid(key.size()).remove(QLatin1Char('"')), home);
        return dir.isEmpty() ? fallback : dir;
    }
    return fallback;
}

} // namespace Platform
