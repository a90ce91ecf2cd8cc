#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/types.h>
#include <unistd.h>

namespace Platform {

namespace {

// The state letter follows the command name in parentheses, which may itself
// hold ") ", so look from the last one.
bool isGone(const QString &procDir)
{
    QFile stat(procDir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X' || state == 'x';
}

bool isOwnedByCaller(const QString &procDir)
{
    const uid_t self = geteuid();
    if (self == 0)
        return true;
    QFile status(procDir + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Read whole: a /proc file says its size is 0, so atEnd() holds from the start.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            // Real and effective user both ours: a setuid program is not.
            return ids.size() >= 2 && ids.at(0).toUInt() == self && ids.at(1).toUInt() == self;
        }
    }
    return false;
}

QString executableName(const QString &procDir)
{
    QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    // A replaced or removed program still runs under its old name.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

bool isNamed(const QString &procDir, const QString &name)
{
    return isOwnedByCaller(procDir) && executableName(procDir) == name && !isGone(procDir);
}

} // namespace

std::vector<ProcessHandle> openProcessesNamed(const QString &name)
{
    std::vector<ProcessHandle> found;
    if (name.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (!isNamed(dir, name))
            continue;
        // Held, then looked at again: if the pid changed hands meanwhile, the
        // handle names the process that was checked, and signals nothing else.
        ProcessHandle handle(pid);
        if (handle.isHeld() && isNamed(dir, name))
            found.push_back(std::move(handle));
    }
    return found;
}

} // namespace Platform
