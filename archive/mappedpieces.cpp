#include "mappedpieces.h"

#include "platform/processresources.h"

#include <QFileDevice>
#include <QResource>

namespace {

// Giving pages back flushes every core's TLB: a 128 KiB piece at a time cost
// 3 % of an installation's CPU time, a megabyte at a time nothing measurable,
// while each of the several streams read at once holds at most that much.
constexpr qint64 kGiveBackSpan = 1024 * 1024;

} // namespace

MappedPieces::MappedPieces(const QFileDevice &file, const uchar *base)
{
    const QString name = file.fileName();
    if (!name.startsWith(QLatin1Char(':')) || QResource(name).compressionAlgorithm() == QResource::NoCompression)
        m_base = base;
}

void MappedPieces::done(qint64 start, qint64 end)
{
    if (start != m_end) {
        release(m_start, m_end);
        m_start = start;
    }
    m_end = end;
    if (m_end - m_start >= kGiveBackSpan) {
        release(m_start, m_end);
        m_start = m_end;
    }
}

void MappedPieces::flush()
{
    release(m_start, m_end);
    m_start = m_end;
}

void MappedPieces::release(qint64 start, qint64 end)
{
    if (m_base && start < end)
        Platform::releaseMappedPages(m_base + start, end - start);
}
