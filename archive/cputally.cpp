/*
 * Keeps the processor time of decoding threads as records in one list guarded by a mutex, and
 * turns such records into log lines. A Scope reads its thread's clock when it starts and ends, and
 * adds the difference under the folder it set. That folder, and the block time not yet deducted,
 * are kept per thread and need no lock. take() hands the list over and leaves it empty; lines()
 * works on the records given to it.
 */
#include "cputally.h"

#include "platform/processresources.h"

#include <QMutex>

#include <map>
#include <new>

namespace {

QMutex g_mutex;
std::vector<CpuTally::Record> g_records;
thread_local int t_folder = CpuTally::kNoFolder;
thread_local qint64 t_blockMicros = 0;

QString milliseconds(qint64 micros)
{
    return QString::number(double(micros) / 1000.0, 'f', 1);
}

// What one folder's records add up to.
struct FolderTimes
{
    qint64 own = 0;
    QStringList blocks;
    QStringList threads;
};

} // namespace

// Also called from destructors: a record that finds no memory is dropped.
void CpuTally::add(Kind kind, qint64 micros) noexcept
{
    if (kind == Kind::Block) {
        t_blockMicros += micros;
    } else if (kind == Kind::Thread) {
        // Time already recorded for the thread's blocks comes off: 900 microseconds of life with
        // 700 spent in blocks are stored as 200.
        micros -= t_blockMicros;
        t_blockMicros = 0;
    }
    const QMutexLocker lock(&g_mutex);
    try {
        g_records.push_back({kind, t_folder, micros});
    } catch (const std::bad_alloc &) {
    }
}

std::vector<CpuTally::Record> CpuTally::take()
{
    const QMutexLocker lock(&g_mutex);
    std::vector<Record> taken;
    taken.swap(g_records);
    return taken;
}

QStringList CpuTally::lines(const std::vector<Record> &records)
{
    std::map<int, FolderTimes> folders;
    QStringList freeThreads;
    qint64 caller = 0;
    for (const Record &record : records) {
        // Caller time is summed whatever its folder, so this test comes before the one for
        // kNoFolder.
        if (record.kind == Kind::Caller) {
            caller += record.micros;
        } else if (record.folder == kNoFolder) {
            // Without a folder only Thread records are shown; Folder and Block records are left
            // out.
            if (record.kind == Kind::Thread)
                freeThreads << milliseconds(record.micros);
        } else {
            FolderTimes &times = folders[record.folder];
            if (record.kind == Kind::Folder)
                times.own += record.micros;
            else if (record.kind == Kind::Block)
                times.blocks << milliseconds(record.micros);
            else
                times.threads << milliseconds(record.micros);
        }
    }
    QStringList lines;
    for (const auto &[folder, times] : folders) {
        lines << QStringLiteral("cpu folder=%1 own_ms=%2 blocks_ms=%3 threads_ms=%4")
                     .arg(QString::number(folder), milliseconds(times.own), times.blocks.join(QLatin1Char(',')),
                          times.threads.join(QLatin1Char(',')));
    }
    lines << QStringLiteral("cpu threads_ms=%1").arg(freeThreads.join(QLatin1Char(',')));
    lines << QStringLiteral("cpu caller_ms=%1").arg(milliseconds(caller));
    return lines;
}

int CpuTally::currentFolder()
{
    return t_folder;
}

void CpuTally::setCurrentFolder(int folder)
{
    t_folder = folder;
}

CpuTally::Scope::Scope(Kind kind, int folder)
    : m_kind(kind)
    , m_outerFolder(t_folder)
    , m_start(Platform::threadCpuMicroseconds())
{
    t_folder = folder;
}

CpuTally::Scope::~Scope()
{
    // Must come before the outer folder is restored, because add() files the time under t_folder.
    add(m_kind, Platform::threadCpuMicroseconds() - m_start);
    t_folder = m_outerFolder;
}
