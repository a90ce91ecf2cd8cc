#pragma once

#include <QString>

// A person who started the installer learns why it ends at once: the
// single-instance guard cannot be set up. Blocks until the box is closed.
void showGuardRefusal(const QString &title, const QString &reason);
