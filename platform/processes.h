#pragma once

#include "processhandle.h"

#include <QList>
#include <QString>

#include <vector>

namespace Platform {

// Running processes whose executable file name is exactly name (no path,
// case-sensitive). Zombies do not count. Only the caller's own processes,
// unless it is root, since others could neither be ended nor be ours.
QList<qint64> processesNamed(const QString &name);
// The same processes, each held before its executable was looked at, so
// that what was checked is what gets signalled.
std::vector<ProcessHandle> openProcessesNamed(const QString &name);

bool isProcessRunning(const QString &name);

// Ends every process that openProcessesNamed() finds at once, through
// its handle. Does not wait.
void killProcesses(const QString &name);

} // namespace Platform
