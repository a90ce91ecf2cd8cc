/*
 * Feeds libarchive from a QIODevice through static callbacks, which get the DeviceStream back as
 * their self pointer. libarchive fetches bytes with read and jumps with skip and seek where the
 * device allows it; a sequential device can only be read forward. Failures set their text on the
 * archive and return ARCHIVE_FATAL, so whoever drives the archive finds the reason there.
 */
#include "devicestream.h"

#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Large enough to keep calls rare, small enough not to matter for memory.
constexpr int kReadPiece = 256 * 1024;

} // namespace

DeviceStream::DeviceStream(QIODevice *device)
    : m_device(device)
{
}

int DeviceStream::open(archive *archive)
{
    m_buffer.resize(kReadPiece);
    archive_read_set_open_callback(archive, &DeviceStream::rewind);
    archive_read_set_read_callback(archive, &DeviceStream::read);
    archive_read_set_skip_callback(archive, &DeviceStream::skip);
    archive_read_set_seek_callback(archive, &DeviceStream::seek);
    archive_read_set_callback_data(archive, this);
    return archive_read_open1(archive);
}

int DeviceStream::rewind(archive *archive, void *self)
{
    QIODevice *device = static_cast<DeviceStream *>(self)->m_device;
    // A sequential device cannot go back, so it is read from wherever it stands.
    if (device->isSequential() || device->seek(0))
        return ARCHIVE_OK;
    archive_set_error(archive, EIO, "%s", qUtf8Printable(device->errorString()));
    return ARCHIVE_FATAL;
}

la_ssize_t DeviceStream::read(archive *archive, void *self, const void **buffer)
{
    auto *stream = static_cast<DeviceStream *>(self);
    const qint64 count = stream->m_device->read(stream->m_buffer.data(), stream->m_buffer.size());
    if (count < 0) {
        archive_set_error(archive, EIO, "%s", qUtf8Printable(stream->m_device->errorString()));
        return ARCHIVE_FATAL;
    }
    *buffer = stream->m_buffer.constData();
    // The bytes stay in m_buffer until the next read overwrites them; a count of 0 tells
    // libarchive that the data has ended.
    return count;
}

la_int64_t DeviceStream::skip(archive *, void *self, la_int64_t request)
{
    QIODevice *device = static_cast<DeviceStream *>(self)->m_device;
    // 0 tells libarchive to read its way forward instead.
    if (device->isSequential())
        return 0;
    const qint64 from = device->pos();
    // Kept within the device: at position 900 of 1000, a request for 300 moves to 1000 and reports
    // 100 skipped.
    const qint64 to = std::min(from + request, device->size());
    return device->seek(to) ? to - from : 0;
}

la_int64_t DeviceStream::seek(archive *archive, void *self, la_int64_t offset, int whence)
{
    QIODevice *device = static_cast<DeviceStream *>(self)->m_device;
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = device->pos();
    else if (whence == SEEK_END)
        base = device->size();
    if (!device->isSequential() && device->seek(base + offset))
        return device->pos();
    archive_set_error(archive, EIO, "seek failed");
    return ARCHIVE_FATAL;
}
