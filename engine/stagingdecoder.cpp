#include "stagingdecoder.h"

#include "entryname.h"

#include "platform/directoryhandle.h"
#include "platform/filesystem.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

StagingDecoder::StagingDecoder(const QString &archivePath, quint32 first, quint32 count,
                               const Platform::DirectoryHandle &stagingDir)
    : m_archivePath(archivePath)
    , m_first(first)
    , m_count(count)
    , m_stagingDir(stagingDir)
    , m_thread(QThread::create([this] { run(); }))
{
    m_thread->start();
}

StagingDecoder::~StagingDecoder()
{
    m_cancelled = true;
    m_thread->wait();
}

StagedEntry StagingDecoder::take()
{
    QMutexLocker lock(&m_mutex);
    while (m_ready.empty() && !m_done)
        m_published.wait(&m_mutex);
    // Asked for more than was decoded: as good as an unreadable header.
    if (m_ready.empty())
        return StagedEntry();
    StagedEntry staged = std::move(m_ready.front());
    m_ready.pop_front();
    return staged;
}

void StagingDecoder::run()
{
    // The file, the reader and its locale belong to this thread.
    QFile archive(m_archivePath);
    if (archive.open(QIODevice::ReadOnly)) {
        ArchiveDecoder decoder(&archive);
        if (skipTo(decoder.reader())) {
            for (quint32 index = m_first; index < m_count && !m_cancelled; ++index) {
                StagedEntry staged;
                const bool goOn = stage(index, decoder, &staged);
                publish(std::move(staged));
                if (!goOn)
                    break;
            }
        }
    }
    QMutexLocker lock(&m_mutex);
    m_done = true;
    m_published.wakeAll();
}

bool StagingDecoder::skipTo(ArchiveReader &reader)
{
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return false;
    // Entries passed unread cost nothing: their folder is never decoded here.
    ArchiveEntry entry;
    for (quint32 index = 0; index < m_first; ++index) {
        if (reader.next(&entry) != ArchiveReader::NextResult::Entry)
            return false;
    }
    return true;
}

bool StagingDecoder::stage(quint32 index, ArchiveDecoder &decoder, StagedEntry *staged)
{
    staged->header = decoder.reader().next(&staged->entry);
    const ArchiveEntry &entry = staged->entry;
    if (staged->header != ArchiveReader::NextResult::Entry || !isSafeEntryName(entry.name))
        return false;
    if (entry.type != ArchiveEntry::Type::File)
        return entry.type == ArchiveEntry::Type::Directory;
    stageFile(QString::number(index), decoder, staged);
    return staged->decoded.readable && staged->decoded.hashed.writeError.isEmpty();
}

void StagingDecoder::stageFile(const QString &name, ArchiveDecoder &decoder, StagedEntry *staged)
{
    QFile output;
    const quint32 mode = Platform::entryPermissions(staged->entry.unixMode);
    if (!m_stagingDir.createFile(name, mode, &output, &staged->stagingError)) {
        staged->decoded = decoder.decode(nullptr, &m_cancelled);
        return;
    }
    staged->stagedName = name;
    staged->decoded = decoder.decode(&output, &m_cancelled);
    if (staged->decoded.hashed.writeError.isEmpty() && !output.flush())
        staged->decoded.hashed.writeError = output.errorString();
    if (staged->entry.modified)
        output.setFileTime(*staged->entry.modified, QFileDevice::FileModificationTime);
}

void StagingDecoder::publish(StagedEntry staged)
{
    QMutexLocker lock(&m_mutex);
    m_ready.push_back(std::move(staged));
    m_published.wakeAll();
}
