#pragma once

#include <QList>
#include <QString>

namespace Platform {

// Running processes whose executable file name is exactly name (no path,
// case-sensitive). Zombies do not count. Only the caller's own processes,
// unless it is root, since others could neither be ended nor be ours.
QList<qint64> processesNamed(const QString &name);

bool isProcessRunning(const QString &name);

// Sends SIGKILL to every process that processesNamed() finds. Does not wait.
void killProcesses(const QString &name);

} // namespace Platform
