#pragma once

#include <QByteArray>

#include <archive.h>

class QIODevice;

// libarchive's input over a QIODevice, so the archive is read where it lies
// (a resource, a file) in bounded pieces, without a copy. Skip and seek let
// the 7z reader jump to its header at the end and back to the packed data.
class DeviceStream
{
public:
    // device: open for reading, not owned, outlives the stream.
    explicit DeviceStream(QIODevice *device);

    // Starts reading archive from the device's first byte. The stream must
    // outlive every use of archive.
    int open(archive *archive);

private:
    static int rewind(archive *archive, void *self);
    static la_ssize_t read(archive *archive, void *self, const void **buffer);
    static la_int64_t skip(archive *archive, void *self, la_int64_t request);
    static la_int64_t seek(archive *archive, void *self, la_int64_t offset, int whence);

    QIODevice *m_device;
    QByteArray m_buffer;
};
