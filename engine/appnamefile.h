#pragma once

#include <QString>

// "MyAppName.txt" in the install directory: the installer's own file name, so
// the installed application knows which download installed it. Registration
// writes it, once per successful installation, whichever road installed.
// Replaced whole, mode 0644; a link planted at its name is replaced, never
// written through.
bool writeAppNameFile(const QString &installDir);

// The name written there: the executable's own file name, unless the
// one-file release's launcher handed over the name of the file it was
// started from (a bare file name; anything else is ignored). Set once at
// start, before any thread.
void setInstallerFileName(const QString &name);
QString installerFileName();
