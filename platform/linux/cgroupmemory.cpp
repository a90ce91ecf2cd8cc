/*
 * Keeps a running minimum that starts at the largest quint64. Each usable line of the membership
 * text gives a starting folder, from which roomUpTo climbs to the top of the hierarchy, reading a
 * limit and a usage file at each level. A level whose files are missing or hold no number leaves
 * the minimum as it was.
 */
#include "cgroupmemory.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace Platform {

namespace {

constexpr quint64 kUnbounded = std::numeric_limits<quint64>::max();
// v1 writes "no limit" as the largest page-aligned signed number, v2 as "max".
constexpr quint64 kV1Unlimited = quint64(1) << 62;

bool readNumber(const QString &path, quint64 *value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    *value = file.read(64).trimmed().toULongLong(&ok);
    return ok;
}

// The least room any cgroup from folder up to top leaves: limit less use.
quint64 roomUpTo(QString folder, const QString &top, const QString &limitName, const QString &usageName)
{
    quint64 room = kUnbounded;
    for (;;) {
        // Use can exceed the limit; the room is then 0, since the unsigned difference would wrap
        // to a huge number.
        quint64 limit = 0;
        quint64 usage = 0;
        // "max" reads as no number: no limit at this level.
        if (readNumber(folder + '/' + limitName, &limit) && limit < kV1Unlimited
            && readNumber(folder + '/' + usageName, &usage))
            room = qMin(room, limit > usage ? limit - usage : 0);
        // Compares lengths only, so folder must start at or below top. The top itself is still
        // read before this returns.
        if (folder.size() <= top.size())
            return room;
        folder = QDir::cleanPath(folder + QStringLiteral("/.."));
    }
}

} // namespace

quint64 cgroupMemoryLeft(const QByteArray &membership, const QString &hierarchy)
{
    quint64 room = kUnbounded;
    for (const QByteArray &line : membership.split('\n')) {
        // hierarchy-ID:controllers:path
        const int first = line.indexOf(':');
        const int second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        // Runs to the end of the line, so a path that contains colons stays whole.
        const QString path = QString::fromUtf8(line.mid(second + 1));
        if (line.startsWith("0::")) {
            room = qMin(room, roomUpTo(QDir::cleanPath(hierarchy + path), QDir::cleanPath(hierarchy),
                                       QStringLiteral("memory.max"), QStringLiteral("memory.current")));
        } else if (controllers.split(',').contains("memory")) {
            const QString top = QDir::cleanPath(hierarchy + QStringLiteral("/memory"));
            room = qMin(room, roomUpTo(QDir::cleanPath(top + path), top, QStringLiteral("memory.limit_in_bytes"),
                                       QStringLiteral("memory.usage_in_bytes")));
        }
    }
    return room;
}

} // namespace Platform
