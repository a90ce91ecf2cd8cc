#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// Memory the process's memory cgroup and every cgroup above it still allow,
// the least of their limits less their use; unbounded when none sets one.
// membership: /proc/self/cgroup's text; hierarchy: where the cgroup file
// systems are mounted (v2 there, v1's memory controller under memory/).
quint64 cgroupMemoryLeft(const QByteArray &membership, const QString &hierarchy);

} // namespace Platform
