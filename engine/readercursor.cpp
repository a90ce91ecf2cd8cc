#include "readercursor.h"

ReaderCursor::ReaderCursor(std::unique_ptr<QIODevice> archive, std::atomic<int> &opened)
    : m_archive(std::move(archive))
    , m_opened(opened)
{
}

bool ReaderCursor::goesOn(quint32 index) const
{
    return m_decoder && m_next <= index && (!m_decoded || (m_atFolderEnd && m_next == index));
}

bool ReaderCursor::reach(quint32 index)
{
    if (!goesOn(index)) {
        m_decoder.reset();
        if (!m_archive->isOpen() && !m_archive->open(QIODevice::ReadOnly))
            return false;
        m_decoder = std::make_unique<ArchiveDecoder>(m_archive.get());
        m_next = 0;
        m_decoded = false;
        ++m_opened;
        if (m_decoder->reader().open() != ArchiveReader::OpenResult::Opened) {
            m_decoder.reset();
            return false;
        }
    }
    const quint32 passing = index - m_next;
    m_next = index;
    if (m_decoder->reader().skip(passing))
        return true;
    m_decoder.reset();
    return false;
}

void ReaderCursor::folderDone(bool decodedHere)
{
    m_decoded = m_decoded || !decodedHere;
    m_atFolderEnd = !decodedHere;
}
