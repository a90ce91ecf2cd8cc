#pragma once

#include <QString>

// True when name, taken relative to the install directory, stays inside it:
// not empty, not absolute, no drive letter, no ".." component. Both '/' and
// '\' count as separators, as they do on Windows.
bool isSafeEntryName(const QString &name);

// The manifest's spelling of an entry name: '\' separators.
// Whether an entry name stands for the install folder itself ("." or "./"):
// the installer decides that folder's mode, never an archive.
bool namesTheInstallFolder(const QString &name);

QString manifestKey(const QString &name);
