#pragma once

#include "archivedecoder.h"

#include "archive/archivereader.h"
#include "archive/decodebudget.h"
#include "archive/sevenzipfolder.h"
#include "archive/boundedqueue.h"
#include "archive/workerthread.h"
#include "platform/directoryhandle.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FolderSource;
class QIODevice;
class ReaderCursor;

// One entry decoded ahead by a StagingDecoder.
struct StagedEntry
{
    ArchiveReader::NextResult readResult = ArchiveReader::NextResult::Failed; // what listing the entry gave
    ArchiveEntry entry;
    QString stagedFolder; // the staging directory's folder of the entry's batch
    QString stagedName;   // the staged copy of a file entry, in stagedFolder
    QString stagingError; // why that copy could not be created; then nothing was written
    ArchiveDecoder::Decoded decoded;
};

// Decodes an archive's 7z folders at once on a few threads, into numbered
// files of a staging directory, each thread into a folder of its own there
// (a new one every 64 files); take() hands the entries over in archive
// order. Threads claim runs of consecutive folders, at most 4 runs a
// thread, and a reader goes on from one folder of a run to the next: the
// readers opened, each of which reads the header and passes the entries up
// to its first folder, stay as few whatever the number of folders. The
// staged files get their time and permissions; moving them into place is
// the caller's. Everything goes through the open staging directory, so
// nothing done to its path meanwhile can redirect a write. A folder stops
// after its first entry that cannot be decoded or has no place in an
// installation.
class StagingDecoder
{
public:
    // Another reader of the archive, not yet open, for a thread of its own.
    using Opener = std::function<std::unique_ptr<QIODevice>()>;

    // starts: the first entry of each folder, the first being 0; count: all
    // entries; coded: those folders as the header describes them, if it was
    // read (BCJ2 folders are then decoded here, on several cores, and so are
    // LZMA2 folders in independent blocks). shares: the folder threads, and
    // the stream threads and memory an LZMA2 stream in blocks may take
    // beside its folder's thread, shared by the folders that are their
    // thread's share of the work or more.
    // stagingDir must outlive the decoder. The threads read the file at
    // archivePath unless openReader gives them something else (tests inject
    // faults there).
    StagingDecoder(const QString &archivePath, const QVector<quint32> &starts, quint32 count,
                   const DecodeBudget::Shares &shares, const Platform::DirectoryHandle &stagingDir,
                   const QVector<SevenZipFolder> &coded = {}, Opener openReader = {});
    // Threads that could not be started leave their folders to the others;
    // when none could, every entry fails with the reason.
    // Cancels and waits for the threads.
    ~StagingDecoder();
    StagingDecoder(const StagingDecoder &) = delete;
    StagingDecoder &operator=(const StagingDecoder &) = delete;

    // The next entry in archive order; waits for it.
    StagedEntry take();
    // Readers the threads opened so far.
    int readersOpened() const;

private:
    using Batch = std::deque<StagedEntry>;

    // The folder of the staging directory a thread stages into, up to
    // kBatchEntries files, whatever the 7z folders they come from: each
    // directory searched and locked stays small and is one thread's.
    struct BatchFolder
    {
        QString name;
        Platform::DirectoryHandle handle;
        std::size_t files = 0;
    };

    struct Folder
    {
        quint32 first = 0;
        quint32 end = 0;
        std::optional<SevenZipFolder> coded; // the folder, when the header was read
        bool large = false;                  // may take stream threads
        // Closed once the folder is done. Room for all its batches: a thread
        // never waits for the caller.
        std::unique_ptr<BoundedQueue<Batch>> ready;
    };

    void markLarge(int threads);
    void run();
    void decodeFolder(Folder &folder, ReaderCursor &cursor, BatchFolder *batchFolder);
    void startThreads(int threads);
    void decodeEntries(Folder &folder, ReaderCursor &cursor, BatchFolder *batchFolder, Batch *batch);
    std::unique_ptr<FolderSource> ownSource(const Folder &folder, BlockShare *held);
    BlockShare takeStreams();
    void giveBackStreams(const BlockShare &streams);
    bool stage(quint32 index, ArchiveDecoder &decoder, FolderSource *source, BatchFolder *folder,
               StagedEntry *staged);
    void stageFile(const QString &name, ArchiveDecoder &decoder, BatchFolder *folder, StagedEntry *staged);
    void publish(Folder &folder, Batch *batch, bool done);

    const QString m_archivePath;
    const Opener m_openReader;
    const Platform::DirectoryHandle &m_stagingDir;
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::size_t> m_nextFolder{0}; // the first no thread has claimed
    std::size_t m_run = 1;                    // folders claimed at once
    std::atomic<int> m_opened{0};
    // Stream threads and their memory not taken by any folder.
    std::mutex m_streamsMutex;
    BlockShare m_streams;
    std::vector<Folder> m_folders;
    // Why no thread could be started, for the log.
    QString m_startDetail;

    // The caller's side: entries taken out of their folder in one go.
    quint32 m_index = 0;
    std::size_t m_current = 0;
    Batch m_taken;

    std::vector<std::unique_ptr<WorkerThread>> m_threads;
};
