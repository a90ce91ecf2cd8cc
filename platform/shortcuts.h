#pragma once

#include <QString>

namespace Platform {

// Where a program's shortcut is shown.
enum class ShortcutPlace { Desktop, ApplicationsMenu };

// Creates or replaces the shortcut called name at place that starts the
// executable target in target's own directory (a .lnk on Windows, a desktop
// entry "<name>.desktop" here). Root installs per machine: the menu entry in
// the first XDG data directory, the desktop one on the desktop of the user who
// ran sudo, written with that user's own rights into that user's own real
// folder (never a link), else on root's own. A missing desktop folder means no
// desktop shortcut, as on Windows; the menu folder is created. Nothing is
// written through a link at the entry's name. On failure, error (when not
// null) says why.
bool createShortcut(ShortcutPlace place, const QString &name, const QString &target, QString *error = nullptr);

// The desktop folder of the user whose home is home, as that user's
// ~/.config/user-dirs.dirs names it (home + "/Desktop" when it does not).
QString userDesktopDirectory(const QString &home);

} // namespace Platform
