#include "payloadextractor.h"

#include "archivesignature.h"
#include "entryname.h"
#include "foldersplit.h"
#include "payloadmanifest.h"
#include "stagedfile.h"

#include "platform/filesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>

namespace {

QString extractText(const QString &name)
{
    return QStringLiteral("资源文件(%1)释放失败").arg(name);
}

QString encryptedText()
{
    return QStringLiteral("资源文件已加密，无法释放");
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
    if (isCutShortSevenZip(archive))
        return fail(QStringLiteral("资源文件不完整或是分卷压缩包，无法打开"));
    if (!countEntries(archive))
        return false;
    startStaging(archive);
    m_decoder = std::make_unique<ArchiveDecoder>(archive);
    return openReader(&m_decoder->reader());
}

quint32 PayloadExtractor::entryCount() const
{
    return m_entryCount;
}

bool PayloadExtractor::extractNext(quint64 *bytesWritten)
{
    const bool staged = m_staging && m_next >= m_stagedFrom;
    ++m_next;
    return staged ? extractStaged(bytesWritten) : extractDecoded(bytesWritten);
}

void PayloadExtractor::close()
{
    // The staging thread stops before its directory goes.
    m_staging.reset();
    m_stagingDir.reset();
    m_decoder.reset();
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
            return fail(counter.hasEncryption() ? encryptedText() : QStringLiteral("文件档案库无法打开"));
        // Nothing is written of a payload that cannot be read to its end.
        if (entry.encrypted)
            return fail(encryptedText());
        if (entry.size > 0)
            m_dataEntries << m_entryCount;
    }
}

void PayloadExtractor::startStaging(QIODevice *archive)
{
    // A second reader needs a second device: only a file can give one.
    const auto *file = qobject_cast<QFileDevice *>(archive);
    if (!file || file->fileName().isEmpty())
        return;
    m_stagedFrom = secondFolderStart(archive, m_dataEntries);
    if (m_stagedFrom == 0)
        return;
    // Inside the target, so that moving a file into place is a rename.
    m_stagingDir = std::make_unique<QTemporaryDir>(m_dir.absoluteFilePath(QStringLiteral(".tarvik-XXXXXX")));
    if (!m_stagingDir->isValid()) {
        m_stagingDir.reset();
        return;
    }
    qDebug() << "decoding ahead from entry" << m_stagedFrom;
    m_staging = std::make_unique<StagingDecoder>(file->fileName(), m_stagedFrom, m_entryCount, m_stagingDir->path());
}

bool PayloadExtractor::checkEntry(ArchiveReader::NextResult header, const ArchiveEntry &entry)
{
    if (header != ArchiveReader::NextResult::Entry)
        return fail(extractText(entry.name));
    if (entry.name.isEmpty())
        return fail(QStringLiteral("内存不足2"));
    if (entry.type == ArchiveEntry::Type::Other || !isSafeEntryName(entry.name))
        return fail(extractText(entry.name));
    if (entry.type == ArchiveEntry::Type::Directory)
        // An existing directory is fine; any other failure shows with its files.
        m_dir.mkpath(entry.name);
    return true;
}

bool PayloadExtractor::extractDecoded(quint64 *bytesWritten)
{
    ArchiveEntry entry;
    const ArchiveReader::NextResult header = m_decoder->reader().next(&entry);
    if (!checkEntry(header, entry))
        return false;
    return entry.type != ArchiveEntry::Type::File || extractFile(entry, bytesWritten);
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

    ArchiveDecoder::Decoded decoded = m_decoder->decode(staging ? staged.device() : nullptr);
    if (decoded.readable && decoded.hashed.writeError.isEmpty() && staging && !staged.flush())
        decoded.hashed.writeError = staged.errorString();
    if (!verify(entry.name, decoded))
        return false;
    if (!staging)
        return acceptExisting(entry.name, refusal);
    if (!staged.commit(entry.modified, entry.unixMode))
        return acceptExisting(entry.name, staged.errorString());
    *bytesWritten += quint64(decoded.size);
    return true;
}

bool PayloadExtractor::extractStaged(quint64 *bytesWritten)
{
    const StagedEntry staged = m_staging->take();
    if (!checkEntry(staged.header, staged.entry))
        return false;
    if (staged.entry.type != ArchiveEntry::Type::File)
        return true;
    if (!verify(staged.entry.name, staged.decoded))
        return false;
    if (!staged.stagingError.isEmpty())
        return acceptExisting(staged.entry.name, staged.stagingError);
    return moveIntoPlace(staged, bytesWritten);
}

bool PayloadExtractor::verify(const QString &name, const ArchiveDecoder::Decoded &decoded)
{
    if (!decoded.readable)
        return fail(extractText(name));
    if (!decoded.hashed.writeError.isEmpty())
        return fail(writeText(name, decoded.hashed.writeError));
    const QString expected = m_manifest.value(manifestKey(name)).toString();
    const QString actual = QString::fromLatin1(decoded.hashed.md5Hex);
    return actual == expected || fail(md5Text(name, expected, actual));
}

bool PayloadExtractor::moveIntoPlace(const StagedEntry &staged, quint64 *bytesWritten)
{
    const QString &name = staged.entry.name;
    m_dir.mkpath(QFileInfo(name).path());
    const QString target = m_dir.absoluteFilePath(name);
    QString error = replaceRefusal(target);
    if (!error.isEmpty() || !Platform::replaceFile(staged.path, target, &error))
        return acceptExisting(name, error);
    *bytesWritten += quint64(staged.decoded.size);
    return true;
}

bool PayloadExtractor::acceptExisting(const QString &name, const QString &error)
{
    // Locked or read-only, but already the right file: leave it as it is.
    if (PayloadManifest::fileMd5(m_dir.absoluteFilePath(name)) == m_manifest.value(manifestKey(name)).toString())
        return true;
    return fail(createText(name, error));
}

bool PayloadExtractor::fail(const QString &text)
{
    m_errorText = text;
    return false;
}
