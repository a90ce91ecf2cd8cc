/*
 * Builds a desktop entry for an executable and saves it on a desktop or in the applications menu.
 * createShortcut() picks the branch; both fill the entry through shortcutEntry() and differ in
 * folder, access and ownership. Without root, the folders are Qt's standard locations. With root,
 * the menu entry goes to a system data folder, and when SUDO_USER names a known account the
 * desktop entry goes to that account's desktop and is handed over after the save.
 */
#include "shortcuts.h"

#include "desktopentry.h"
#include "systemfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Platform {

namespace {

// A shortcut on Windows shows the target's own icon; an executable carries
// none here, so the generic program icon of every icon theme stands in.
const QString kIcon = QStringLiteral("application-x-executable");
const QString kCategories = QStringLiteral("Network;");


struct Account
{
    uid_t uid;
    gid_t gid;
    QString home;
};

// The strings in entry point into buffer, so the home path is copied into the Account before
// buffer goes. sysconf() gives -1 when it knows no limit; 16384 bytes serve then. A failed lookup
// and an unknown name both give nullopt.
std::optional<Account> accountOf(const QByteArray &name)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account{found->pw_uid, found->pw_gid, QFile::decodeName(found->pw_dir)};
}

// The user whose desktop gets the shortcut of a per-machine installation.
std::optional<Account> sudoUser()
{
    const QByteArray name = qgetenv("SUDO_USER");
    if (!isPrivileged() || name.isEmpty())
        return std::nullopt;
    return accountOf(name);
}

// Qt answers for the environment of this process, so another account's desktop is looked up from
// its home instead.
QString desktopDirectory(const std::optional<Account> &owner)
{
    return owner ? userDesktopDirectory(owner->home)
                 : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString menuDirectory()
{
    if (isPrivileged())
        return firstXdgDirectory("XDG_DATA_DIRS", QStringLiteral("/usr/local/share"))
               + QStringLiteral("/applications");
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

bool createOnDesktop(const QString &name, const QString &target)
{
    const std::optional<Account> owner = sudoUser();
    const QString dir = desktopDirectory(owner);
    // With an owner the folder must be real and belong to that account; otherwise it need only
    // exist. It is not created here.
    if (owner ? !isUserOwnedFolder(dir, owner->uid) : !QFileInfo(dir).isDir())
        return false;
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".desktop");
    if (!shortcutEntry(name, target).save(file, DesktopEntry::Access::Launchable))
        return false;
    // lchown: a link swapped in after the save must not hand a system file over.
    return !owner || ::lchown(QFile::encodeName(file).constData(), owner->uid, owner->gid) == 0;
}

bool createInMenu(const QString &name, const QString &target)
{
    const QString dir = menuDirectory();
    if (!QDir().mkpath(dir))
        return false;
    return shortcutEntry(name, target).save(dir + QLatin1Char('/') + name + QStringLiteral(".desktop"),
                                            DesktopEntry::Access::Readable);
}

// "$HOME/Desktop" or "/abs/path" inside the quotes of an XDG_DESKTOP_DIR line.
QString expandUserDir(QString value, const QString &home)
{
    // "$HOME" is five characters: with home "/home/u", "$HOME/Desktop" becomes "/home/u/Desktop".
    // A result that is still relative comes back empty, which makes userDesktopDirectory() use its
    // fallback.
    if (value.startsWith(QLatin1String("$HOME")))
        value.replace(0, 5, home);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

bool createShortcut(ShortcutPlace place, const QString &name, const QString &target)
{
    return place == ShortcutPlace::Desktop ? createOnDesktop(name, target)
                                           : createInMenu(name, target);
}

bool isUserOwnedFolder(const QString &dir, uint ownerId)
{
    const QFileInfo info(dir);
    // isDir() follows links, so the link test is needed to refuse a link to a folder.
    return info.isDir() && !info.isSymLink() && info.ownerId() == ownerId;
}

QString userDesktopDirectory(const QString &home)
{
    const QString fallback = home + QStringLiteral("/Desktop");
    QFile file(home + QStringLiteral("/.config/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fallback;
    const QString key = QStringLiteral("XDG_DESKTOP_DIR=");
    QTextStream in(&file);
    in.setCodec("UTF-8");
    // The first line that starts with the key decides, even when its value is unusable.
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
