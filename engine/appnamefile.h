#pragma once

#include <QString>

// "MyAppName.txt" in the install directory: the installer's own file name, so
// the installed application knows which download installed it. The worker
// writes it after a successful installation and the window again when it ends;
// both go through here, so there is one such file, whatever the letter case.
// Replaced whole, mode 0644; a link planted at its name is replaced, never
// written through.
bool writeAppNameFile(const QString &installDir);

// The name written there: the executable's own file name, unless the
// one-file release's launcher handed over the name of the file it was
// started from (a bare file name; anything else is ignored). Set once at
// start, before any thread.
void setInstallerFileName(const QString &name);
QString installerFileName();
