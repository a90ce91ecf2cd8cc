#pragma once

#include "mappedpieces.h"

#include <QByteArray>

#include <archive.h>

class QIODevice;

// libarchive's input over a QIODevice, so the archive is read where it lies
// (a resource, a file) in bounded pieces, without a copy. Skip and seek let
// the 7z reader jump to its header at the end and back to the packed data.
//
// A file that can be mapped (an uncompressed resource is mapped already) is
// handed to libarchive in place, and the pages it has read are given back.
// Any other device is read into a buffer.
class DeviceStream
{
public:
    // device: open for reading, not owned, outlives the stream.
    explicit DeviceStream(QIODevice *device);
    ~DeviceStream();
    DeviceStream(const DeviceStream &) = delete;
    DeviceStream &operator=(const DeviceStream &) = delete;

    // Starts reading archive from the device's first byte. The stream must
    // outlive every use of archive.
    int open(archive *archive);

private:
    static int rewind(archive *archive, void *self);
    static la_ssize_t read(archive *archive, void *self, const void **buffer);
    static la_int64_t skip(archive *archive, void *self, la_int64_t request);
    static la_int64_t seek(archive *archive, void *self, la_int64_t offset, int whence);

    la_ssize_t readMapped(const void **buffer);
    la_ssize_t readDevice(archive *archive, const void **buffer);
    qint64 position() const;
    bool setPosition(qint64 position);

    QIODevice *m_device;
    QByteArray m_buffer;
    const uchar *m_mapped = nullptr;
    qint64 m_size = 0;
    qint64 m_position = 0;
    // The piece libarchive holds; done with once it asks for the next.
    qint64 m_pieceStart = 0;
    qint64 m_pieceSize = 0;
    MappedPieces m_pieces;
};
