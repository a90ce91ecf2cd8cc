#include "payloadextractor.h"

#include "entryname.h"
#include "stagedfile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

QString extractText(const QString &name)
{
    return QStringLiteral("资源文件(%1)释放失败").arg(name);
}

QString md5Text(const QString &name, const QString &expected, const QString &actual)
{
    // One arg() call: a '%' in a name must not be taken for a placeholder.
    return QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n").arg(name, expected, actual);
}

QString createText(const QString &name, const QString &error)
{
    return QStringLiteral("释放后的文件(%1)创建失败: %2").arg(name, error);
}

QString writeText(const QString &name, const QString &error)
{
    return QStringLiteral("释放后的文件(%1)写入失败: %2").arg(name, error);
}

// Why target must not be replaced, or nothing when it may. A file without any
// write bit counts as read-only even for root, like the read-only attribute.
QString replaceRefusal(const QString &target)
{
    const QFileInfo info(target);
    if (info.isSymLink())
        return qt_error_string(ELOOP);
    if (!info.exists())
        return QString();
    if (info.isDir())
        return qt_error_string(EISDIR);
    if (!info.isFile())
        return qt_error_string(EPERM);
    // Not WriteUser: that asks access(), which says yes to root for any file.
    const QFile::Permissions writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return info.permissions() & writeBits ? QString() : qt_error_string(EACCES);
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return QString();
    return QString::fromLatin1(md5.result().toHex());
}

} // namespace

PayloadExtractor::PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest)
    : m_dir(targetDir)
    , m_manifest(manifest)
{
}

PayloadExtractor::~PayloadExtractor()
{
    close();
}

bool PayloadExtractor::open(QIODevice *archive)
{
    if (!archive->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("资源文件无法打开"));
    m_archive = archive;
    if (!countEntries(archive))
        return false;
    m_reader = std::make_unique<ArchiveReader>(archive);
    if (!openReader(m_reader.get()))
        return false;
    m_writer = std::make_unique<HashingWriter>();
    return true;
}

quint32 PayloadExtractor::entryCount() const
{
    return m_entryCount;
}

bool PayloadExtractor::extractNext(quint64 *bytesWritten)
{
    ArchiveEntry entry;
    if (m_reader->next(&entry) != ArchiveReader::NextResult::Entry)
        return fail(extractText(entry.name));
    if (entry.name.isEmpty())
        return fail(QStringLiteral("内存不足2"));
    if (entry.type == ArchiveEntry::Type::Other || !isSafeEntryName(entry.name))
        return fail(extractText(entry.name));
    if (entry.type == ArchiveEntry::Type::File)
        return extractFile(entry, bytesWritten);
    // An existing directory is fine; any other failure shows with its files.
    m_dir.mkpath(entry.name);
    return true;
}

void PayloadExtractor::close()
{
    m_writer.reset();
    m_reader.reset();
    if (m_archive)
        m_archive->close();
    m_archive = nullptr;
}

QString PayloadExtractor::errorText() const
{
    return m_errorText;
}

bool PayloadExtractor::openReader(ArchiveReader *reader)
{
    switch (reader->open()) {
    case ArchiveReader::OpenResult::Opened:
        return true;
    case ArchiveReader::OpenResult::OutOfMemory:
        return fail(QStringLiteral("内存不足1"));
    case ArchiveReader::OpenResult::Unreadable:
        break;
    }
    return fail(QStringLiteral("文件档案库无法打开"));
}

bool PayloadExtractor::countEntries(QIODevice *archive)
{
    // libarchive does not tell the count up front; 7z keeps all headers
    // together, so a pass over them decodes no file data.
    ArchiveReader counter(archive);
    if (!openReader(&counter))
        return false;
    ArchiveEntry entry;
    for (m_entryCount = 0;; ++m_entryCount) {
        const ArchiveReader::NextResult result = counter.next(&entry);
        if (result == ArchiveReader::NextResult::End)
            return true;
        if (result == ArchiveReader::NextResult::Failed)
            return fail(QStringLiteral("文件档案库无法打开"));
    }
}

bool PayloadExtractor::extractFile(const ArchiveEntry &entry, quint64 *bytesWritten)
{
    // A parent that cannot be made shows when the file is created.
    m_dir.mkpath(QFileInfo(entry.name).path());
    const QString target = m_dir.absoluteFilePath(entry.name);
    StagedFile staged(target);
    QString refusal = replaceRefusal(target);
    const bool staging = refusal.isEmpty() && staged.open();
    if (refusal.isEmpty() && !staging)
        refusal = staged.errorString();

    HashingWriter::Result result;
    qint64 decoded = 0;
    if (!decode(staging ? staged.device() : nullptr, &result, &decoded)) {
        qDebug() << "extract" << entry.name << ":" << m_reader->errorString();
        return fail(extractText(entry.name));
    }
    if (result.writeError.isEmpty() && staging && !staged.flush())
        result.writeError = staged.errorString();
    if (!result.writeError.isEmpty())
        return fail(writeText(entry.name, result.writeError));

    const QString expected = m_manifest.value(manifestKey(entry.name)).toString();
    const QString actual = QString::fromLatin1(result.md5Hex);
    if (actual != expected)
        return fail(md5Text(entry.name, expected, actual));
    if (!staging)
        return acceptExisting(entry.name, expected, refusal);
    if (!staged.commit(entry.modified, entry.unixMode))
        return acceptExisting(entry.name, expected, staged.errorString());
    *bytesWritten += quint64(decoded);
    return true;
}

bool PayloadExtractor::decode(QIODevice *output, HashingWriter::Result *result, qint64 *decodedBytes)
{
    m_writer->begin(output);
    for (;;) {
        QByteArray block = m_writer->takeBuffer();
        const qint64 count = m_reader->read(block.data(), block.size());
        if (count <= 0) {
            m_writer->recycle(std::move(block));
            *result = m_writer->finish();
            return count == 0;
        }
        block.resize(int(count));
        *decodedBytes += count;
        // After a failed write the rest need not be decoded.
        if (!m_writer->submit(std::move(block))) {
            *result = m_writer->finish();
            return true;
        }
    }
}

bool PayloadExtractor::acceptExisting(const QString &name, const QString &expectedMd5, const QString &error)
{
    // Locked or read-only, but already the right file: leave it as it is.
    if (fileMd5(m_dir.absoluteFilePath(name)) == expectedMd5)
        return true;
    return fail(createText(name, error));
}

bool PayloadExtractor::fail(const QString &text)
{
    m_errorText = text;
    return false;
}
