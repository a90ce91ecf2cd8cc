/*
 * Feeds libarchive from a QIODevice through open, read, skip and seek callbacks, which get the
 * stream back as their callback data. open() chooses between two modes: a mapped file, where
 * m_position is the reading position and pieces point into the mapping, or any other device, whose
 * own position counts and whose bytes pass through m_buffer. position() and setPosition() hide the
 * difference from the callbacks that move.
 */
#include "devicestream.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Large enough to keep calls rare, small enough not to matter for memory.
constexpr qint64 kReadPiece = 128 * 1024;

} // namespace

DeviceStream::DeviceStream(QIODevice *device)
    : m_device(device)
{
}

DeviceStream::~DeviceStream()
{
    if (!m_mapped)
        return;
    // The last piece is given back before the mapping goes. Unmapping needs the device, so it must
    // still exist here.
    m_pieces.done(m_pieceStart, m_pieceStart + m_pieceSize);
    m_pieces.flush();
    qobject_cast<QFileDevice *>(m_device)->unmap(const_cast<uchar *>(m_mapped));
}

int DeviceStream::open(archive *archive)
{
    if (auto *file = qobject_cast<QFileDevice *>(m_device)) {
        m_size = file->size();
        // An empty file is not mapped and, like one whose mapping fails, is read through the
        // buffer.
        m_mapped = m_size > 0 ? file->map(0, m_size) : nullptr;
        if (m_mapped)
            m_pieces = MappedPieces(*file, m_mapped);
    }
    if (!m_mapped)
        m_buffer.resize(int(kReadPiece));
    archive_read_set_open_callback(archive, &DeviceStream::rewind);
    archive_read_set_read_callback(archive, &DeviceStream::read);
    archive_read_set_skip_callback(archive, &DeviceStream::skip);
    archive_read_set_seek_callback(archive, &DeviceStream::seek);
    archive_read_set_callback_data(archive, this);
    return archive_read_open1(archive);
}

int DeviceStream::rewind(archive *archive, void *self)
{
    auto *stream = static_cast<DeviceStream *>(self);
    // A sequential device cannot go back, so it is read from where it stands.
    if (stream->m_device->isSequential() || stream->setPosition(0))
        return ARCHIVE_OK;
    archive_set_error(archive, EIO, "%s", qUtf8Printable(stream->m_device->errorString()));
    return ARCHIVE_FATAL;
}

la_ssize_t DeviceStream::read(archive *archive, void *self, const void **buffer)
{
    auto *stream = static_cast<DeviceStream *>(self);
    return stream->m_mapped ? stream->readMapped(buffer) : stream->readDevice(archive, buffer);
}

la_ssize_t DeviceStream::readMapped(const void **buffer)
{
    // libarchive is done with the previous piece once it asks for another.
    m_pieces.done(m_pieceStart, m_pieceStart + m_pieceSize);
    m_pieceStart = m_position;
    // At the end the piece is empty, and the 0 returned tells libarchive so.
    m_pieceSize = std::min(kReadPiece, m_size - m_position);
    *buffer = m_mapped + m_pieceStart;
    m_position += m_pieceSize;
    return m_pieceSize;
}

la_ssize_t DeviceStream::readDevice(archive *archive, const void **buffer)
{
    const qint64 count = m_device->read(m_buffer.data(), m_buffer.size());
    if (count < 0) {
        archive_set_error(archive, EIO, "%s", qUtf8Printable(m_device->errorString()));
        return ARCHIVE_FATAL;
    }
    *buffer = m_buffer.constData();
    return count;
}

la_int64_t DeviceStream::skip(archive *, void *self, la_int64_t request)
{
    auto *stream = static_cast<DeviceStream *>(self);
    // 0 tells libarchive to read its way forward instead.
    if (stream->m_device->isSequential())
        return 0;
    const qint64 from = stream->position();
    // Stops at the device's end: a skip of 200 from byte 900 of 1000 moves and reports 100.
    const qint64 to = std::min(from + request, stream->m_device->size());
    return stream->setPosition(to) ? to - from : 0;
}

la_int64_t DeviceStream::seek(archive *archive, void *self, la_int64_t offset, int whence)
{
    auto *stream = static_cast<DeviceStream *>(self);
    // SEEK_SET keeps this base of 0.
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = stream->position();
    else if (whence == SEEK_END)
        base = stream->m_device->size();
    if (!stream->m_device->isSequential() && stream->setPosition(base + offset))
        return stream->position();
    archive_set_error(archive, EIO, "seek failed");
    return ARCHIVE_FATAL;
}

qint64 DeviceStream::position() const
{
    return m_mapped ? m_position : m_device->pos();
}

bool DeviceStream::setPosition(qint64 position)
{
    if (!m_mapped)
        return m_device->seek(position);
    // The end itself is a valid position; a read there returns 0.
    if (position < 0 || position > m_size)
        return false;
    m_position = position;
    return true;
}
