#pragma once

#include <QString>

// True when name, taken relative to the install directory, stays inside it:
// not empty, not absolute, no drive letter, no ".." component. Both '/' and
// '\' count as separators, as they do on Windows.
bool isSafeEntryName(const QString &name);

// The manifest's spelling of an entry name: '\' separators.
QString manifestKey(const QString &name);
