#pragma once

#include <QString>

// "MyAppName.txt" in the install directory: the installer's own file name, so
// the installed application knows which download installed it. The worker
// writes it after a successful installation and the window again when it ends;
// both go through here, so there is one such file, whatever the letter case.
// Replaced whole, mode 0644; a link planted at its name is replaced, never
// written through.
bool writeAppNameFile(const QString &installDir);
