#include "stagingdecoder.h"

#include "entryname.h"

#include "archive/bcj2folder.h"
#include "archive/lzma2folder.h"
#include "core/cputally.h"
#include "platform/directoryhandle.h"
#include "platform/entrypermissions.h"
#include "platform/processresources.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <new>

namespace {

// Entries and bytes handed over at once: small files cost no wake-up each,
// and progress still moves several times a second.
constexpr std::size_t kBatchEntries = 64;
constexpr qint64 kBatchBytes = 4 * 1024 * 1024;

// What a decoder holds beside its folder's working memory: libarchive's
// buffers, ours and the staged file's.
constexpr quint64 kDecoderBuffers = 32 * 1024 * 1024;

// Runs of folders a thread claims at most: enough to share out folders of
// unlike sizes, few enough that opening a reader for each costs little.
constexpr std::size_t kRunsAThread = 4;

// Decoding threads at most, whatever the number of cores: each brings up
// to four more (see startThreads()).
constexpr int kMostThreads = 16;

} // namespace

StagingDecoder::StagingDecoder(const QString &archivePath, const QVector<quint32> &starts, quint32 count, int threads,
                               const Platform::DirectoryHandle &stagingDir, const QVector<SevenZipFolder> &coded,
                               Opener openReader, int streamThreads)
    : m_archivePath(archivePath)
    , m_openReader(openReader ? std::move(openReader)
                              : Opener([archivePath] { return std::make_unique<QFile>(archivePath); }))
    , m_stagingDir(stagingDir)
    , m_streamThreads(qMax(0, streamThreads))
    , m_folders(std::size_t(starts.size()))
{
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

// Threads started for an installation: up to kMostThreads decoders, each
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

int StagingDecoder::threadCount(const QVector<quint64> &workingMemory)
{
    // Any of them may be decoded together: count the largest.
    QVector<quint64> largestFirst = workingMemory;
    std::sort(largestFirst.begin(), largestFirst.end(), std::greater<quint64>());
    const int wanted = qMin(qMin(QThread::idealThreadCount(), kMostThreads), largestFirst.size());
    const quint64 available = quint64(qMax<qint64>(0, Platform::freeMemory()));
    quint64 held = 0;
    int threads = 0;
    for (; threads < wanted; ++threads) {
        // Neither sum can overflow: each part is at most what is available.
        const quint64 memory = qMin(largestFirst.at(threads), available) + kDecoderBuffers;
        if (held + memory > available)
            break;
        held += memory;
    }
    return qMax(1, threads);
}

int StagingDecoder::streamThreadCount(int spareDescriptors)
{
    return qBound(0, spareDescriptors, qMin(QThread::idealThreadCount(), kMostThreads) - 1);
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

// A thread's own: the archive, the reader and its locale.
struct StagingDecoder::Cursor
{
    std::unique_ptr<QIODevice> archive;
    std::unique_ptr<ArchiveDecoder> decoder;
    quint32 next = 0;
    // libarchive passes entries unread for nothing only until it has decoded
    // a folder; after that, passing an entry decodes it.
    bool decoded = false;
    // The reader has just decoded a whole folder itself: it goes on to the
    // next one without passing anything.
    bool atFolderEnd = false;
};

void StagingDecoder::run()
{
    // Folders are claimed in archive order, so the caller's next is never
    // last, and each thread's reader only ever moves forward.
    Cursor cursor;
    cursor.archive = m_openReader();
    for (;;) {
        const std::size_t claimed = m_nextFolder.fetch_add(m_run);
        for (std::size_t i = claimed; i < qMin(claimed + m_run, m_folders.size()); ++i) {
            if (m_cancelled)
                return;
            decodeFolder(m_folders[i], cursor);
        }
        if (claimed + m_run >= m_folders.size())
            return;
    }
}

int StagingDecoder::readersOpened() const
{
    return m_opened;
}

// Brings the cursor's reader to the entry index, opening a new one unless
// the reader can get there without decoding anything on the way.
bool StagingDecoder::reach(Cursor &cursor, quint32 index)
{
    const bool goesOn =
        cursor.decoder && cursor.next <= index && (!cursor.decoded || (cursor.atFolderEnd && cursor.next == index));
    if (!goesOn) {
        cursor.decoder.reset();
        if (!cursor.archive->isOpen() && !cursor.archive->open(QIODevice::ReadOnly))
            return false;
        cursor.decoder = std::make_unique<ArchiveDecoder>(cursor.archive.get());
        cursor.next = 0;
        cursor.decoded = false;
        ++m_opened;
        if (cursor.decoder->reader().open() != ArchiveReader::OpenResult::Opened) {
            cursor.decoder.reset();
            return false;
        }
    }
    const quint32 passing = index - cursor.next;
    cursor.next = index;
    if (cursor.decoder->reader().skip(passing))
        return true;
    cursor.decoder.reset();
    return false;
}

void StagingDecoder::decodeFolder(Folder &folder, Cursor &cursor)
{
    const CpuTally::Scope tally(CpuTally::Kind::Folder, int(&folder - m_folders.data()));
    Batch batch;
    try {
        if (reach(cursor, folder.first))
            decodeEntries(folder, cursor, &batch);
    } catch (const std::bad_alloc &) {
        // The folder fails, not the process; the caller reports it as out of memory.
        cursor.decoder.reset();
        StagedEntry unnamed;
        unnamed.readResult = ArchiveReader::NextResult::Entry;
        batch.push_back(std::move(unnamed));
    }
    publish(folder, &batch, true);
}

void StagingDecoder::decodeEntries(Folder &folder, Cursor &cursor, Batch *batch)
{
    ArchiveDecoder &decoder = *cursor.decoder;
    // libarchive then only lists the entries: their bytes come from here.
    int streamThreadsHeld = 0;
    std::unique_ptr<FolderSource> source = ownSource(folder, &streamThreadsHeld);
    const bool decodedHere = bool(source);
    decoder.setSource(source.get());
    bool intact = true;
    qint64 batchBytes = 0;
    for (quint32 index = folder.first; index < folder.end && !m_cancelled; ++index) {
        StagedEntry staged;
        ++cursor.next;
        intact = stage(index, decoder, source.get(), &staged);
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
    m_streamThreads += streamThreadsHeld;
    // The entries of a folder decoded here were only listed: libarchive
    // would decode them to pass them once it has decoded a folder of its own.
    cursor.decoded = cursor.decoded || !decodedHere;
    cursor.atFolderEnd = !decodedHere;
    // A reader that failed or stopped inside a folder starts anew for the next.
    if (!intact || m_cancelled)
        cursor.decoder.reset();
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
// LZMA2 folder's when its stream is in blocks. Stream threads it keeps are
// counted in *streamThreadsHeld.
std::unique_ptr<FolderSource> StagingDecoder::ownSource(const Folder &folder, int *streamThreadsHeld)
{
    if (!folder.coded)
        return nullptr;
    const int taken = folder.large ? takeStreamThreads() : 0;
    int used = 1;
    std::unique_ptr<FolderSource> source;
    if (Bcj2Folder::supports(*folder.coded)) {
        auto bcj2 = std::make_unique<Bcj2Folder>(m_archivePath, *folder.coded, 1 + taken);
        used = bcj2->mainThreads();
        source = std::move(bcj2);
    } else if (std::unique_ptr<Lzma2Folder> lzma2 = Lzma2Folder::open(m_archivePath, *folder.coded, 1 + taken)) {
        used = lzma2->threads();
        source = std::move(lzma2);
    }
    // The first thread is the folder's own.
    *streamThreadsHeld = used - 1;
    m_streamThreads += taken - *streamThreadsHeld;
    return source;
}

// All the stream threads not held by another folder.
int StagingDecoder::takeStreamThreads()
{
    return m_streamThreads.exchange(0);
}

bool StagingDecoder::stage(quint32 index, ArchiveDecoder &decoder, FolderSource *source, StagedEntry *staged)
{
    staged->readResult = decoder.reader().next(&staged->entry);
    const ArchiveEntry &entry = staged->entry;
    if (staged->readResult != ArchiveReader::NextResult::Entry || !isSafeEntryName(entry.name))
        return false;
    if (entry.type != ArchiveEntry::Type::File)
        return entry.type == ArchiveEntry::Type::Directory;
    if (source)
        source->startFile(entry.size);
    stageFile(QString::number(index), decoder, staged);
    return staged->decoded.complete && staged->decoded.hashed.writeError.isEmpty();
}

void StagingDecoder::stageFile(const QString &name, ArchiveDecoder &decoder, StagedEntry *staged)
{
    QFile output;
    const Platform::FileMode mode = Platform::entryPermissions(staged->entry.unixMode);
    const qint64 size = staged->entry.size;
    if (!m_stagingDir.createFile(name, mode, &output, &staged->stagingError)) {
        staged->decoded = decoder.decode(nullptr, size, &m_cancelled);
        return;
    }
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
