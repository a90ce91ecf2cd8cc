#pragma once

#include "archivedecoder.h"
#include "archivereader.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <memory>

class QThread;

namespace Platform {
class DirectoryHandle;
}

// One entry decoded ahead by a StagingDecoder.
struct StagedEntry
{
    ArchiveReader::NextResult header = ArchiveReader::NextResult::Failed;
    ArchiveEntry entry;
    QString stagedName;   // the staged copy of a file entry, in the staging directory
    QString stagingError; // why that copy could not be created; then nothing was written
    ArchiveDecoder::Decoded decoded;
};

// Decodes the entries from index first on, in archive order, on a thread of
// its own, into numbered files of a staging directory: a second 7z folder is
// decoded while the caller extracts the first. The staged files get their
// time and permissions; moving them into place is the caller's. Everything
// goes through the open staging directory, so nothing done to its path
// meanwhile can redirect a write. Stops after
// the first entry that cannot be decoded or has no place in an installation.
class StagingDecoder
{
public:
    // stagingDir must outlive the decoder.
    StagingDecoder(const QString &archivePath, quint32 first, quint32 count,
                   const Platform::DirectoryHandle &stagingDir);
    // Cancels and waits for the thread.
    ~StagingDecoder();
    StagingDecoder(const StagingDecoder &) = delete;
    StagingDecoder &operator=(const StagingDecoder &) = delete;

    // The next entry in archive order; waits for it.
    StagedEntry take();

private:
    void run();
    bool skipTo(ArchiveReader &reader);
    bool stage(quint32 index, ArchiveDecoder &decoder, StagedEntry *staged);
    void stageFile(const QString &name, ArchiveDecoder &decoder, StagedEntry *staged);
    void publish(StagedEntry staged);

    const QString m_archivePath;
    const quint32 m_first;
    const quint32 m_count;
    const Platform::DirectoryHandle &m_stagingDir;
    std::atomic<bool> m_cancelled{false};

    QMutex m_mutex;
    QWaitCondition m_published;
    std::deque<StagedEntry> m_ready;
    bool m_done = false;

    std::unique_ptr<QThread> m_thread;
};
