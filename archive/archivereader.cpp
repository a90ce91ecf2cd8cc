#include "archivereader.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

ArchiveEntry::Type entryType(archive_entry *entry)
{
    // Links, devices and the like have no place in an installation.
    if (archive_entry_hardlink(entry))
        return ArchiveEntry::Type::Other;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return ArchiveEntry::Type::File;
    case AE_IFDIR:
        return ArchiveEntry::Type::Directory;
    default:
        return ArchiveEntry::Type::Other;
    }
}

QString entryName(archive_entry *entry)
{
    // Asked for in wide characters, not in the system's multibyte form: a
    // Windows code page cannot hold every name (libarchive's UTF-8 form goes
    // through it too). Where the C library's locale drives the conversion,
    // the reader runs under Platform::Utf8Locale.
    const wchar_t *wide = archive_entry_pathname_w(entry);
    QString name = wide ? QString::fromWCharArray(wide) : QString();
    // libarchive marks directories with a trailing '/' the archive does not store.
    if (archive_entry_filetype(entry) == AE_IFDIR && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

std::optional<QDateTime> modificationTime(archive_entry *entry)
{
    if (!archive_entry_mtime_is_set(entry))
        return std::nullopt;
    const qint64 millis = qint64(archive_entry_mtime(entry)) * 1000 + archive_entry_mtime_nsec(entry) / 1000000;
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

} // namespace

void ArchiveReader::ArchiveFree::operator()(archive *handle) const
{
    archive_read_free(handle);
}

ArchiveReader::ArchiveReader(QIODevice *device)
    : m_stream(device)
{
}

ArchiveReader::~ArchiveReader() = default;

ArchiveReader::OpenResult ArchiveReader::open()
{
    m_archive.reset(archive_read_new());
    if (!m_archive)
        return OpenResult::OutOfMemory;
    // The 7z reader decodes LZMA, LZMA2, BCJ and BCJ2 itself; the payload is
    // never wrapped in an outer compression, so no other format or filter.
    archive_read_support_format_7zip(m_archive.get());
    return m_stream.open(m_archive.get()) == ARCHIVE_OK ? OpenResult::Opened : OpenResult::Unreadable;
}

ArchiveReader::NextResult ArchiveReader::next(ArchiveEntry *entry)
{
    archive_entry *header = nullptr;
    const int status = archive_read_next_header(m_archive.get(), &header);
    if (status == ARCHIVE_EOF)
        return NextResult::End;
    if (header)
        entry->name = entryName(header);
    // A warning here means a name that could not be converted: as bad as none.
    if (status != ARCHIVE_OK)
        return NextResult::Failed;
    entry->type = entryType(header);
    entry->size = archive_entry_size(header);
    entry->unixMode = archive_entry_perm(header);
    entry->modified = modificationTime(header);
    entry->encrypted = archive_entry_is_encrypted(header);
    return NextResult::Entry;
}

bool ArchiveReader::skip(quint32 count)
{
    archive_entry *header = nullptr;
    for (quint32 i = 0; i < count; ++i) {
        if (archive_read_next_header(m_archive.get(), &header) != ARCHIVE_OK)
            return false;
    }
    return true;
}

qint64 ArchiveReader::read(char *data, qint64 size)
{
    const la_ssize_t count = archive_read_data(m_archive.get(), data, size_t(size));
    return count < 0 ? -1 : count;
}

bool ArchiveReader::hasEncryption() const
{
    return archive_read_has_encrypted_entries(m_archive.get()) > 0;
}

QString ArchiveReader::errorString() const
{
    return QString::fromUtf8(archive_error_string(m_archive.get()));
}
