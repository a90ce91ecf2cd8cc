// What both systems build on the one search each of them has.
#include "processes.h"

namespace Platform {

QList<qint64> processesNamed(const QString &name)
{
    QList<qint64> pids;
    for (const ProcessHandle &handle : openProcessesNamed(name))
        pids.append(handle.pid());
    return pids;
}

bool isProcessRunning(const QString &name)
{
    return !processesNamed(name).isEmpty();
}

void killProcesses(const QString &name)
{
    for (const ProcessHandle &handle : openProcessesNamed(name))
        handle.kill();
}

} // namespace Platform
