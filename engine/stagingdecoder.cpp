#include "stagingdecoder.h"

#include "readercursor.h"

#include "archive/bcj2folder.h"
#include "archive/lzma2folder.h"
#include "archive/cputally.h"
#include "platform/directoryhandle.h"
#include "platform/entrypermissions.h"

#include <QFile>

#include <new>

namespace {

// Entries and bytes handed over at once: small files cost no wake-up each,
// and progress still moves several times a second.
constexpr std::size_t kBatchEntries = 64;
constexpr qint64 kBatchBytes = 4 * 1024 * 1024;

// Runs of folders a thread claims at most: enough to share out folders of
// unlike sizes, few enough that opening a reader for each costs little.
constexpr std::size_t kRunsAThread = 4;

} // namespace

StagingDecoder::StagingDecoder(const QString &archivePath, const QVector<quint32> &starts, quint32 count,
                               const DecodeBudget::Shares &shares, const Platform::DirectoryHandle &stagingDir,
                               const QVector<SevenZipFolder> &coded, Opener openReader)
    : m_archivePath(archivePath)
    , m_openReader(openReader ? std::move(openReader)
                              : Opener([archivePath] { return std::make_unique<QFile>(archivePath); }))
    , m_stagingDir(stagingDir)
    , m_streams{qMax(0, shares.streams.threads), shares.streams.memory, &m_cancelled}
    , m_folders(std::size_t(starts.size()))
{
    const int threads = shares.folderThreads;
    for (int i = 0; i < starts.size(); ++i) {
        Folder &folder = m_folders[std::size_t(i)];
        folder.first = starts.at(i);
        folder.end = i + 1 < starts.size() ? starts.at(i + 1) : count;
        const std::size_t entries = folder.end > folder.first ? folder.end - folder.first : 0;
        folder.ready = std::make_unique<BoundedQueue<Batch>>(entries + 1);
        if (i < coded.size())
            folder.coded = coded.at(i);
    }
    markLarge(qMax(1, threads));
    const std::size_t runs = kRunsAThread * std::size_t(qMax(1, threads));
    m_run = qMax<std::size_t>(1, (m_folders.size() + runs - 1) / runs);
    startThreads(threads);
}

StagingDecoder::~StagingDecoder()
{
    m_cancelled = true;
    for (Folder &folder : m_folders)
        folder.ready->close();
    for (const auto &thread : m_threads)
        thread->join();
}

// Threads started for an installation: up to DecodeBudget::kMostThreads decoders, each
// with a hashing writer's thread while it decodes a file of 128 KiB or more
// and, on a BCJ2 folder, three decoding its LZMA streams: at most five each;
// and beside them the stream threads shared by LZMA2 streams in blocks.
void StagingDecoder::startThreads(int threads)
{
    QString error;
    for (int i = 0; i < threads; ++i) {
        auto thread = std::make_unique<WorkerThread>();
        // Those started claim the folders the others would have.
        if (!thread->start([this] { run(); }, &error))
            break;
        m_threads.push_back(std::move(thread));
    }
    if (!m_threads.empty())
        return;
    m_startDetail = error;
    for (Folder &folder : m_folders)
        folder.ready->close();
}

StagedEntry StagingDecoder::take()
{
    const quint32 index = m_index++;
    while (m_current < m_folders.size() && index >= m_folders[m_current].end) {
        ++m_current;
        m_taken.clear();
    }
    if (m_taken.empty() && m_current < m_folders.size()) {
        if (std::optional<Batch> batch = m_folders[m_current].ready->take())
            m_taken = std::move(*batch);
    }
    // Asked for more than was decoded: as good as an unreadable header.
    if (m_taken.empty()) {
        StagedEntry missing;
        missing.decoded.detail = m_startDetail;
        return missing;
    }
    StagedEntry staged = std::move(m_taken.front());
    m_taken.pop_front();
    return staged;
}

void StagingDecoder::run()
{
    // Folders are claimed in archive order, so the caller's next is never
    // last, and each thread's reader only ever moves forward.
    ReaderCursor cursor(m_openReader(), m_opened);
    BatchFolder batchFolder;
    for (;;) {
        const std::size_t claimed = m_nextFolder.fetch_add(m_run);
        for (std::size_t i = claimed; i < qMin(claimed + m_run, m_folders.size()); ++i) {
            if (m_cancelled)
                return;
            decodeFolder(m_folders[i], cursor, &batchFolder);
        }
        if (claimed + m_run >= m_folders.size())
            return;
    }
}

int StagingDecoder::readersOpened() const
{
    return m_opened;
}

void StagingDecoder::decodeFolder(Folder &folder, ReaderCursor &cursor, BatchFolder *batchFolder)
{
    const CpuTally::Scope tally(CpuTally::Kind::Folder, int(&folder - m_folders.data()));
    Batch batch;
    try {
        if (cursor.reach(folder.first))
            decodeEntries(folder, cursor, batchFolder, &batch);
    } catch (const std::bad_alloc &) {
        // The folder fails, not the process; the caller reports it as out of memory.
        cursor.drop();
        StagedEntry unnamed;
        unnamed.readResult = ArchiveReader::NextResult::Entry;
        batch.push_back(std::move(unnamed));
    }
    publish(folder, &batch, true);
}

void StagingDecoder::decodeEntries(Folder &folder, ReaderCursor &cursor, BatchFolder *batchFolder, Batch *batch)
{
    ArchiveDecoder &decoder = cursor.decoder();
    // libarchive then only lists the entries: their bytes come from here.
    BlockShare streamsHeld;
    std::unique_ptr<FolderSource> source = ownSource(folder, &streamsHeld);
    const bool decodedHere = bool(source);
    decoder.setSource(source.get());
    bool intact = true;
    qint64 batchBytes = 0;
    for (quint32 index = folder.first; index < folder.end && !m_cancelled; ++index) {
        StagedEntry staged;
        cursor.listed();
        intact = stage(index, decoder, source.get(), batchFolder, &staged);
        batchBytes += staged.decoded.size;
        batch->push_back(std::move(staged));
        if (!intact)
            break;
        if (batch->size() >= kBatchEntries || batchBytes >= kBatchBytes) {
            publish(folder, batch, false);
            batchBytes = 0;
        }
    }
    decoder.setSource(nullptr);
    source.reset();
    giveBackStreams(streamsHeld);
    cursor.folderDone(decodedHere);
    if (!intact || m_cancelled)
        cursor.drop();
}

// A folder that is its thread's share of the work or more is the one that
// would finish last: only such take the stream threads, which would do
// little in a small one (a 33 MB folder in two blocks, one of 1 MB, held
// them while the program of 290 MB beside it was decoded as one stream).
void StagingDecoder::markLarge(int threads)
{
    quint64 total = 0;
    for (const Folder &folder : m_folders)
        total += folder.coded ? folder.coded->decodedSize() : 0;
    for (Folder &folder : m_folders)
        folder.large = folder.coded && folder.coded->decodedSize() >= total / quint64(threads);
}

// The folder's decoder of our own, if it has one: a BCJ2 folder's always, an
// LZMA2 folder's when its stream is in blocks. The stream threads it keeps,
// and while it keeps any the memory taken with them, are left in *held.
std::unique_ptr<FolderSource> StagingDecoder::ownSource(const Folder &folder, BlockShare *held)
{
    *held = BlockShare{0, 0, nullptr};
    if (!folder.coded)
        return nullptr;
    const BlockShare taken = folder.large ? takeStreams() : BlockShare{0, 0, nullptr};
    // The first thread is the folder's own.
    const BlockShare share{1 + taken.threads, taken.memory, &m_cancelled};
    int used = 1;
    std::unique_ptr<FolderSource> source;
    if (Bcj2Folder::supports(*folder.coded)) {
        auto bcj2 = std::make_unique<Bcj2Folder>(m_archivePath, *folder.coded, share);
        used = bcj2->mainThreads();
        source = std::move(bcj2);
    } else if (std::unique_ptr<Lzma2Folder> lzma2 = Lzma2Folder::open(m_archivePath, *folder.coded, share)) {
        used = lzma2->threads();
        source = std::move(lzma2);
    }
    // The memory stays with the threads it was shared out among, until the folder is done.
    held->threads = used - 1;
    held->memory = held->threads > 0 ? taken.memory : 0;
    giveBackStreams(BlockShare{taken.threads - held->threads, taken.memory - held->memory, nullptr});
    return source;
}

// All the stream threads and memory not held by another folder.
BlockShare StagingDecoder::takeStreams()
{
    const std::lock_guard<std::mutex> lock(m_streamsMutex);
    const BlockShare taken = m_streams;
    m_streams.threads = 0;
    m_streams.memory = 0;
    return taken;
}

void StagingDecoder::giveBackStreams(const BlockShare &streams)
{
    const std::lock_guard<std::mutex> lock(m_streamsMutex);
    m_streams.threads += streams.threads;
    m_streams.memory += streams.memory;
}

bool StagingDecoder::stage(quint32 index, ArchiveDecoder &decoder, FolderSource *source, BatchFolder *folder,
                           StagedEntry *staged)
{
    staged->readResult = decoder.reader().next(&staged->entry);
    const ArchiveEntry &entry = staged->entry;
    if (staged->readResult != ArchiveReader::NextResult::Entry)
        return false;
    if (entry.type != ArchiveEntry::Type::File)
        return entry.type == ArchiveEntry::Type::Directory;
    if (source)
        source->startFile(entry.size);
    stageFile(QString::number(index), decoder, folder, staged);
    return staged->decoded.complete && staged->decoded.hashed.writeError.isEmpty();
}

void StagingDecoder::stageFile(const QString &name, ArchiveDecoder &decoder, BatchFolder *folder,
                               StagedEntry *staged)
{
    // A full folder is left for a new one, named after its first file.
    if (!folder->handle.isValid() || folder->files == kBatchEntries) {
        folder->name = name;
        folder->files = 0;
        folder->handle = m_stagingDir.makeDirectory(name, Platform::FileMode::Private, &staged->stagingError);
    }
    QFile output;
    const Platform::FileMode mode = Platform::entryPermissions(staged->entry.unixMode);
    const qint64 size = staged->entry.size;
    if (!folder->handle.isValid() || !folder->handle.createFile(name, mode, &output, &staged->stagingError)) {
        staged->decoded = decoder.decode(nullptr, size, &m_cancelled);
        return;
    }
    ++folder->files;
    staged->stagedFolder = folder->name;
    staged->stagedName = name;
    staged->decoded = decoder.decode(&output, size, &m_cancelled);
    if (staged->decoded.hashed.writeError.isEmpty() && !output.flush())
        staged->decoded.hashed.writeError = output.errorString();
    if (staged->entry.modified)
        output.setFileTime(*staged->entry.modified, QFileDevice::FileModificationTime);
}

void StagingDecoder::publish(Folder &folder, Batch *batch, bool done)
{
    if (!batch->empty())
        folder.ready->push(std::move(*batch));
    batch->clear();
    if (done)
        folder.ready->close();
}
