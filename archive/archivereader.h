#pragma once

#include "bytesource.h"
#include "devicestream.h"
#include "platform/utf8locale.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

struct archive;
class QIODevice;

// One entry as the archive describes it.
struct ArchiveEntry
{
    enum class Type { File, Directory, Other };

    QString name; // as stored: '/' separators, no trailing '/'
    Type type = Type::Other;
    qint64 size = 0;
    quint32 unixMode = 0; // permission bits; the archive's, or libarchive's defaults
    std::optional<QDateTime> modified;
    bool encrypted = false;
};

// Reads a 7z archive out of a QIODevice, entry by entry, through libarchive.
// Use it on one thread only.
class ArchiveReader : public ByteSource
{
public:
    enum class OpenResult { Opened, OutOfMemory, Unreadable };
    enum class NextResult { Entry, End, Failed };

    // device: open for reading, not owned, outlives the reader.
    explicit ArchiveReader(QIODevice *device);
    ~ArchiveReader() override;
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    OpenResult open();
    // On Failed, entry->name holds what could be read of the name.
    NextResult next(ArchiveEntry *entry);
    // Passes count entries without reading them; false when one is missing.
    bool skip(quint32 count);
    // Fills data with the current entry's next bytes: the count, 0 at its
    // end, -1 when they cannot be decoded.
    qint64 read(char *data, qint64 size) override;
    // Whether the archive was found to hide a header or data behind a password.
    bool hasEncryption() const;
    // libarchive's last message, for diagnostics.
    QString errorString() const override;

private:
    struct ArchiveFree
    {
        void operator()(archive *handle) const;
    };

    Platform::Utf8Locale m_utf8;
    DeviceStream m_stream;
    std::unique_ptr<archive, ArchiveFree> m_archive;
};
