/*
 * Hands out one byte range of the archive as pointers into a mapping, without copying. The
 * constructor checks the range and maps it, leaving m_error set on failure, which next() turns
 * into -1. m_pieceAt and m_at bound the piece last handed out; it is reported to m_pieces when the
 * following one is asked for.
 */
#include "packedstream.h"

PackedStream::PackedStream(const QString &archivePath, quint64 offset, quint64 size)
    : m_file(archivePath)
    , m_size(size)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the archive: %1").arg(m_file.errorString());
        return;
    }
    // Pages mapped beyond the file's end would fault on their first read.
    const quint64 fileSize = quint64(m_file.size());
    // Written without offset + size, which could wrap around and pass; the first test keeps the
    // subtraction from wrapping.
    if (offset > fileSize || size > fileSize - offset) {
        m_error = QStringLiteral("packed stream beyond the archive's end");
        return;
    }
    // An empty range cannot be mapped, yet is no error: next() gives 0 at once.
    if (size == 0)
        return;
    m_mapped = m_file.map(qint64(offset), qint64(size));
    if (m_mapped)
        m_pieces = MappedPieces(m_file, m_mapped);
    else
        m_error = QStringLiteral("cannot map the archive: %1").arg(m_file.errorString());
}

PackedStream::~PackedStream()
{
    if (!m_mapped)
        return;
    // No further next() reports the last piece, and its pages must go back before the unmapping.
    m_pieces.done(qint64(m_pieceAt), qint64(m_at));
    m_pieces.flush();
    m_file.unmap(const_cast<uchar *>(m_mapped));
}

qint64 PackedStream::next(const uchar **data, qint64 maxSize)
{
    if (!m_error.isEmpty())
        return -1;
    // The caller is done with the previous piece once it asks for another.
    m_pieces.done(qint64(m_pieceAt), qint64(m_at));
    m_pieceAt = m_at;
    const qint64 count = qint64(qMin(quint64(maxSize), left()));
    *data = m_mapped + m_at;
    m_at += quint64(count);
    return count;
}
