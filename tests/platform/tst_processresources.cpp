/*
 * Checks what memory and how many processors the platform code reports as usable by this process.
 * The cgroup rows hand cgroupMemoryLeft a membership text and a temporary folder of control files,
 * so they don't depend on the machine's own cgroups. The other two tests change limits of the
 * running test process, its address space and its processor affinity, and have to put them back
 * for whatever runs next.
 */
#include "platform/linux/cgroupmemory.h"
#include "platform/processresources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr quint64 kMiB = 1024 * 1024;
// All 64 bits set: the answer expected when no level sets a limit. It is distinct from 0, which
// means that a limit is used up.
constexpr quint64 kUnbounded = ~quint64(0);

using Tree = QMap<QString, QByteArray>;

// Restores the address space limit it found.
class AddressSpaceLimit
{
public:
    AddressSpaceLimit() { ::getrlimit(RLIMIT_AS, &m_saved); }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &m_saved); }
    bool lowerTo(quint64 bytes)
    {
        struct rlimit lowered = m_saved;
        // Only the soft limit moves. The hard limit stays as saved, so the destructor can raise
        // the soft one again without privileges.
        lowered.rlim_cur = rlim_t(bytes);
        return ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }

private:
    struct rlimit m_saved = {};
};

// The first field of statm is the mapped size in pages: 5000 pages of 4096 bytes give 20480000. An
// unreadable file gives 0.
quint64 mappedNow()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(0).toULongLong() * quint64(::sysconf(_SC_PAGESIZE));
}

} // namespace

class TestProcessResources : public QObject
{
    Q_OBJECT

private slots:
    void cgroupLimitsAreSeen_data();
    void cgroupLimitsAreSeen();
    void addressSpaceLimitIsSeen();
    void coresFollowTheAffinity();
};

void TestProcessResources::cgroupLimitsAreSeen_data()
{
    QTest::addColumn<QByteArray>("membership");
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<quint64>("left");

    // The v2 form of a membership line: hierarchy 0 and no controller names. Group b lies inside
    // a, so the limits of both levels bind.
    const QByteArray v2 = "0::/a/b\n";
    QTest::newRow("no limit anywhere") << v2
                                       << Tree{{"a/memory.max", "max\n"},
                                               {"a/memory.current", "1000\n"},
                                               {"a/b/memory.max", "max\n"},
                                               {"a/b/memory.current", "1000\n"}}
                                       << kUnbounded;
    // 52428800 - 10485760 = 41943040 bytes, which is 40 MiB.
    QTest::newRow("its own limit") << v2
                                   << Tree{{"a/memory.max", "max\n"},
                                           {"a/memory.current", "10485760\n"},
                                           {"a/b/memory.max", "52428800\n"},
                                           {"a/b/memory.current", "10485760\n"}}
                                   << 40 * kMiB;
    // The group itself has 1024 - 10 = 1014 MiB left, its parent 100 - 90 = 10 MiB, and the
    // smaller remainder counts.
    QTest::newRow("a parent's limit is tighter") << v2
                                                 << Tree{{"a/memory.max", "104857600\n"},
                                                         {"a/memory.current", "94371840\n"},
                                                         {"a/b/memory.max", "1073741824\n"},
                                                         {"a/b/memory.current", "10485760\n"}}
                                                 << 10 * kMiB;
    QTest::newRow("the root's own limit")
        << QByteArray("0::/\n") << Tree{{"memory.max", "104857600\n"}, {"memory.current", "52428800\n"}} << 50 * kMiB;
    // 10 MiB less 20 MiB would wrap round in unsigned arithmetic to a huge amount, so the answer
    // has to stop at 0. Group a has no files here, which must not count as a limit.
    QTest::newRow("use beyond the limit")
        << v2 << Tree{{"a/b/memory.max", "10485760\n"}, {"a/b/memory.current", "20971520\n"}} << quint64(0);
    // The memory controller shares its line with cpu, so the controller list has to be split at
    // the commas.
    const QByteArray v1 = "12:pids:/x\n4:cpu,memory:/x\n1:name=systemd:/y\n";
    QTest::newRow("v1 memory controller")
        << v1
        << Tree{{"memory/x/memory.limit_in_bytes", "209715200\n"}, {"memory/x/memory.usage_in_bytes", "52428800\n"}}
        << 150 * kMiB;
    // This number is 2^63 - 4096, the v1 way to say unlimited. It must not be taken as a real
    // limit with the usage subtracted.
    QTest::newRow("v1 without a limit") << v1
                                        << Tree{{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
                                                {"memory/x/memory.usage_in_bytes", "52428800\n"}}
                                        << kUnbounded;
    // v1 leaves 200 - 50 = 150 MiB and v2 leaves 100 - 70 = 30 MiB.
    QTest::newRow("both, the least wins") << QByteArray("4:memory:/x\n0::/a\n")
                                          << Tree{{"memory/x/memory.limit_in_bytes", "209715200\n"},
                                                  {"memory/x/memory.usage_in_bytes", "52428800\n"},
                                                  {"a/memory.max", "104857600\n"},
                                                  {"a/memory.current", "73400320\n"}}
                                          << 30 * kMiB;
}

void TestProcessResources::cgroupLimitsAreSeen()
{
    QFETCH(QByteArray, membership);
    QFETCH(Tree, tree);
    QFETCH(quint64, left);
    QTemporaryDir hierarchy;
    for (auto file = tree.cbegin(); file != tree.cend(); ++file) {
        QVERIFY(QDir().mkpath(QFileInfo(hierarchy.filePath(file.key())).path()));
        // Closed at the end of each turn, which flushes the bytes before cgroupMemoryLeft reads
        // them.
        QFile written(hierarchy.filePath(file.key()));
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write(file.value()), qint64(file.value().size()));
    }
    QCOMPARE(Platform::cgroupMemoryLeft(membership, hierarchy.path()), left);
}

// Under an address space limit, what is left is the limit less what the
// process maps, however much memory the machine has free.
void TestProcessResources::addressSpaceLimitIsSeen()
{
    constexpr quint64 kHeadroom = 256 * kMiB;
    // Declared before the limit is lowered, so its destructor restores the limit even when a check
    // below returns early.
    AddressSpaceLimit limit;
    QVERIFY(limit.lowerTo(mappedNow() + kHeadroom));
    const qint64 left = Platform::memoryLeft();
    // A few pages mapped between the two readings, or given back.
    QVERIFY2(left > 0 && quint64(left) <= kHeadroom + 16 * kMiB, qPrintable(QString::number(left)));
}

// Pinned to one processor (taskset, a container's cpuset), decoding must not
// count the machine's: one thread a core would then only wait.
void TestProcessResources::coresFollowTheAffinity()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    QCOMPARE(::sched_getaffinity(0, sizeof all, &all), 0);
    QCOMPARE(Platform::usableCores(), CPU_COUNT(&all));
    int first = 0;
    // Processor 0 may not be allowed: with {2, 3} this stops at 2. Pinning to a processor outside
    // the allowed set would fail.
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
    // Kept and compared only after the affinity is restored, because a failing QCOMPARE returns at
    // once and would leave the process pinned.
    const int pinned = Platform::usableCores();
    QCOMPARE(::sched_setaffinity(0, sizeof all, &all), 0);
    QCOMPARE(pinned, 1);
}

QTEST_GUILESS_MAIN(TestProcessResources)
#include "tst_processresources.moc"
