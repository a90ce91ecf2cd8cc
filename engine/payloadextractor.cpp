#include "payloadextractor.h"

#include "entryname.h"
#include "installcheck.h"
#include "payloadmanifest.h"

#include "archive/sevenzipheader.h"
#include "core/log.h"
#include "platform/diskspace.h"
#include "platform/entrypermissions.h"
#include "platform/userreason.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QMap>

#include <limits>
#include <new>

namespace {

QString extractText(const QString &name)
{
    return QStringLiteral("资源文件(%1)释放失败").arg(QDir::toNativeSeparators(name));
}

QString encryptedText()
{
    return QStringLiteral("资源文件已加密，无法释放");
}

QString unreadableText()
{
    return QStringLiteral("文件档案库无法打开");
}

QString md5Text(const QString &name, const QString &expected, const QString &actual)
{
    // One arg() call: a '%' in a name must not be taken for a placeholder.
    return QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n")
        .arg(QDir::toNativeSeparators(name), expected, actual);
}

// Texts that end in the system's reason: %1 names what failed, %2 is the reason.
QString createText()
{
    return QStringLiteral("释放后的文件(%1)创建失败: %2");
}

QString writeText()
{
    return QStringLiteral("释放后的文件(%1)写入失败: %2");
}

QString targetText()
{
    return QStringLiteral("安装目录(%1)无法打开: %2");
}

QString descriptorText(int limit)
{
    return QStringLiteral("可同时打开的文件数上限(%1)过低，无法安装").arg(limit);
}

// What the moving side holds beside the folders it keeps open: the archive,
// the target, the staging folder and the staged batch being moved, a folder
// being made and its parent, and a file compared with the payload's.
constexpr int kMovingDescriptors = 7;
// Left to the rest of the process, which may open some meanwhile (the
// window's images and fonts).
constexpr int kOtherDescriptors = 2;
// Without these, nothing can be installed: the target, the staging folder,
// a payload folder, and a staged file and its batch's folder while the
// batch before is moved out of its own. An archive embedded as a resource
// takes none; a file, or a device copied into one, a descriptor more each
// thread.
constexpr int kLeastDescriptors = 6;

// Bytes copied at once of an archive that is not a file.
constexpr int kCopyBlock = 1024 * 1024;

QString fileMd5(const Platform::DirectoryHandle &folder, const QString &name)
{
    QFile file;
    return folder.openForReading(name, &file) ? PayloadManifest::deviceMd5(&file) : QString();
}

// The entries' names as a tree of their components: each folder on their
// paths is looked at once, and nothing below one that is not there.
struct NameTree
{
    QMap<QString, NameTree> children;
};

// Whether every folder of tree that exists below parent is unshared; else
// *path (the folder, from the install folder) and *error say which and why.
bool unsharedBelow(const Platform::DirectoryHandle &parent, const NameTree &tree, QString *path, QString *error)
{
    const QString base = *path;
    for (auto it = tree.children.cbegin(); it != tree.children.cend(); ++it) {
        // Missing, a file or a link: the extraction itself creates or refuses it.
        if (parent.info(it.key()).kind != Platform::EntryKind::Directory)
            continue;
        *path = base.isEmpty() ? it.key() : base + QLatin1Char('/') + it.key();
        const Platform::DirectoryHandle folder = parent.openDirectory(it.key(), error);
        if (!folder.isValid() || !folder.isUnshared(error) || !unsharedBelow(folder, it.value(), path, error))
            return false;
    }
    return true;
}

} // namespace

PayloadExtractor::PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest)
    : m_dir(targetDir)
    , m_manifest(manifest)
{
}

PayloadExtractor::PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest,
                                   StagingDecoder::Opener openReader)
    : m_dir(targetDir)
    , m_manifest(manifest)
    , m_openReader(std::move(openReader))
{
}

PayloadExtractor::~PayloadExtractor()
{
    close();
}

QString PayloadExtractor::descriptorShortage()
{
    const DecodeBudget budget = DecodeBudget::measure(kOtherDescriptors);
    return budget.descriptors() < kLeastDescriptors ? descriptorText(budget.descriptorLimit()) : QString();
}

bool PayloadExtractor::open(QIODevice *archive)
{
    // An allocation that fails ends the installation with a text, not the process.
    try {
        return openArchive(archive);
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("内存不足1"));
    }
}

bool PayloadExtractor::openArchive(QIODevice *archive)
{
    // Once per installation: every decoder sizes itself by this.
    m_budget = DecodeBudget::measure(kOtherDescriptors);
    if (m_budget.descriptors() < kLeastDescriptors)
        return fail(descriptorText(m_budget.descriptorLimit()));
    m_foldersKept =
        std::size_t(qMax(1, m_budget.descriptors() - kMovingDescriptors - DecodeBudget::kFolderThreadDescriptors));
    if (!openTarget())
        return false;
    removeLeftovers();
    if (!archive->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("资源文件无法打开"));
    m_archive = archive;
    // Our own reader first: libarchive trusts what a header declares.
    const SevenZipHeader header = SevenZipHeader::read(archive);
    switch (header.status()) {
    case SevenZipHeader::Status::Read:
        break;
    case SevenZipHeader::Status::CutShort:
        return fail(QStringLiteral("资源文件不完整或是分卷压缩包，无法打开"));
    case SevenZipHeader::Status::Encrypted:
        return failWithDetail(encryptedText(), header.errorString());
    case SevenZipHeader::Status::Unreadable:
        return failWithDetail(unreadableText(), header.errorString());
    }
    if (!countEntries(archive))
        return false;
    // Folders are told apart by the header's file list: libarchive must see the same.
    if (m_entryCount != header.entryCount())
        return fail(unreadableText());
    if (!checkExistingFolders())
        return false;
    if (!checkFreeSpace(header))
        return false;
    m_stagingDir = m_target.createTemporaryDirectory(&m_stagingName, &m_stagingError);
    m_stagingLock = m_stagingDir.tryLock();
    m_opened = true;
    return startStaging(archive, header);
}

quint32 PayloadExtractor::entryCount() const
{
    return m_entryCount;
}

quint64 PayloadExtractor::unpackedSize() const
{
    return m_unpackedSize;
}

// A folder of the payload that is there already must be as much the
// installer's own as the install folder: whoever may change it could swap a
// file the moment it is in place. Refused before anything is written.
bool PayloadExtractor::checkExistingFolders()
{
    NameTree names;
    for (const QString &name : qAsConst(m_names)) {
        QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        NameTree *node = &names;
        for (const QString &part : qAsConst(parts))
            node = &node->children[part];
    }
    QString path;
    QString error;
    return unsharedBelow(m_target, names, &path, &error) || failFor(createText(), path, error);
}

bool PayloadExtractor::checkFreeSpace(const SevenZipHeader &header)
{
    m_unpackedSize = 0;
    for (const SevenZipFolder &folder : header.folders()) {
        // A hostile header may declare sizes whose sum does not fit: it saturates.
        for (quint64 size : folder.fileSizes)
            m_unpackedSize = size > std::numeric_limits<quint64>::max() - m_unpackedSize
                                 ? std::numeric_limits<quint64>::max()
                                 : m_unpackedSize + size;
    }
    // Refused before anything is written rather than halfway. Files replaced
    // in an earlier installation are not counted as space: each new one is
    // complete before the old one goes.
    const QString shortage = InstallCheck::spaceShortage(m_unpackedSize, Platform::freeBytes(m_dir.absolutePath()));
    return shortage.isEmpty() || fail(shortage);
}

bool PayloadExtractor::extractNext(quint64 *bytesWritten)
{
    bool extracted = false;
    try {
        extracted = extractEntry(bytesWritten);
    } catch (const std::bad_alloc &) {
        extracted = fail(QStringLiteral("内存不足2"));
    }
    // Nothing of the installer's own stays once the last entry is in, or after a failure.
    if (!extracted || m_next == m_entryCount)
        discardStaging();
    return extracted;
}

void PayloadExtractor::close()
{
    const bool complete = m_opened && m_next == m_entryCount && m_errorText.isEmpty();
    discardStaging();
    if (complete)
        applyDirectoryModes();
    m_folders.clear();
    m_opened = false;
    if (m_archive)
        m_archive->close();
    m_archive = nullptr;
}

QString PayloadExtractor::errorText() const
{
    return m_errorText;
}

QString PayloadExtractor::logText() const
{
    return m_logText;
}

bool PayloadExtractor::openTarget()
{
    QString error;
    m_target = Platform::DirectoryHandle::openUnshared(m_dir.absolutePath(), &error);
    return m_target.isValid() || failFor(targetText(), m_dir.absolutePath(), error);
}

void PayloadExtractor::removeLeftovers()
{
    for (const QString &name : m_target.entryNames()) {
        if (!Platform::isTemporaryName(name))
            continue;
        if (m_target.info(name).kind != Platform::EntryKind::Directory) {
            m_target.removeFile(name);
            continue;
        }
        // A locked one belongs to a run still going.
        const Platform::DirectoryHandle leftover = m_target.openDirectory(name);
        QString error;
        if (leftover.isValid() && leftover.tryLock().isHeld() && !m_target.removeTemporaryDirectory(name, &error))
            TARVIK_LOG(QStringLiteral("残留文件夹(%1)不是安装程序留下的，保留: %2").arg(name, error));
    }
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
    return fail(unreadableText());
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
            return fail(counter.hasEncryption() ? encryptedText() : unreadableText());
        // Nothing is written of a payload that cannot be read to its end,
        // or that holds an entry the installer refuses.
        if (entry.encrypted)
            return fail(encryptedText());
        if (!acceptEntry(entry))
            return false;
        m_names << entry.name;
    }
}

bool PayloadExtractor::startStaging(QIODevice *archive, const SevenZipHeader &header)
{
    // Each thread opens the archive again: only a file can be.
    const auto *file = qobject_cast<QFileDevice *>(archive);
    QString path = file ? file->fileName() : QString();
    if (path.isEmpty() && !copyArchive(archive, &path))
        return false;
    QVector<quint32> starts = header.folderStarts();
    if (starts.isEmpty())
        starts << 0;
    // Only folders with files are decoded.
    QVector<quint64> workingMemory;
    QVector<SevenZipFolder> coded;
    for (const SevenZipFolder &folder : header.folders()) {
        if (!folder.fileSizes.isEmpty()) {
            workingMemory << folder.workingMemory();
            coded << folder;
        }
    }
    // Near the limit, one thread, and folders opened again for each file when
    // none can be kept; folder() makes room when an open fails all the same.
    const DecodeBudget::Shares shares = m_budget.share(workingMemory, kMovingDescriptors);
    m_foldersKept = std::size_t(qMax(1, shares.descriptorsLeft));
    m_staging = std::make_unique<StagingDecoder>(path, starts, m_entryCount, shares, m_stagingDir, coded, m_openReader);
    return true;
}

bool PayloadExtractor::copyArchive(QIODevice *archive, QString *path)
{
    if (!m_stagingDir.isValid())
        return failWithDetail(unreadableText(), m_stagingError);
    QString name;
    QString error;
    QFile copy;
    if (!m_stagingDir.createTemporary(&name, Platform::FileMode::Private, &copy, &error))
        return failFor(createText(), QLatin1String(PayloadManifest::kArchiveName), error);
    if (!archive->seek(0))
        return failWithDetail(unreadableText(), archive->errorString());
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 count = archive->read(block.data(), block.size());
        if (count < 0)
            return failWithDetail(unreadableText(), archive->errorString());
        if (count == 0)
            break;
        if (!Platform::writeAll(&copy, block.constData(), count, &error))
            return failFor(writeText(), QLatin1String(PayloadManifest::kArchiveName), error);
    }
    *path = m_stagingDir.entryPath(name);
    return true;
}

void PayloadExtractor::discardStaging()
{
    // The staging thread stops before its directory goes.
    m_staging.reset();
    m_batch = Platform::DirectoryHandle();
    if (!m_stagingDir.isValid())
        return;
    m_stagingDir = Platform::DirectoryHandle();
    m_stagingLock = Platform::DirectoryLock();
    m_target.removeTree(m_stagingName);
}

bool PayloadExtractor::extractEntry(quint64 *bytesWritten)
{
    // Nothing is left to extract after a failure or the last entry.
    if (!m_staging)
        return fail(extractText(QString()));
    ++m_next;
    return extractStaged(bytesWritten);
}

bool PayloadExtractor::checkEntry(const StagedEntry &staged)
{
    const ArchiveEntry &entry = staged.entry;
    if (staged.readResult != ArchiveReader::NextResult::Entry)
        return failWithDetail(extractText(entry.name.isEmpty() ? m_names.value(int(m_next) - 1) : entry.name),
                              staged.decoded.detail);
    return acceptEntry(entry) && (entry.type != ArchiveEntry::Type::Directory || makeDirectory(entry));
}

// A name that would land outside the install folder, or a link, device or
// other special file, is refused: on the first pass over the headers, and
// again where the name becomes a path.
bool PayloadExtractor::acceptEntry(const ArchiveEntry &entry)
{
    if (entry.name.isEmpty())
        return fail(QStringLiteral("内存不足2"));
    if (entry.type == ArchiveEntry::Type::Other || !isSafeEntryName(entry.name))
        return fail(extractText(entry.name));
    return true;
}

bool PayloadExtractor::makeDirectory(const ArchiveEntry &entry)
{
    QString error;
    if (!folder(entry.name, &error))
        return failFor(createText(), entry.name, error);
    if (!namesTheInstallFolder(entry.name))
        m_directoryModes.append({entry.name, entry.unixMode});
    return true;
}

bool PayloadExtractor::extractStaged(quint64 *bytesWritten)
{
    const StagedEntry staged = m_staging->take();
    if (!checkEntry(staged))
        return false;
    if (staged.entry.type != ArchiveEntry::Type::File)
        return true;
    if (!verify(staged.entry.name, staged.decoded))
        return false;
    // Without a staging directory, only files already in place can be kept.
    if (!staged.stagingError.isEmpty())
        return keepIfIdentical(staged.entry.name, m_stagingError.isEmpty() ? staged.stagingError : m_stagingError);
    return moveIntoPlace(staged, bytesWritten);
}

bool PayloadExtractor::verify(const QString &name, const ArchiveDecoder::Decoded &decoded)
{
    if (!decoded.complete)
        return failWithDetail(extractText(name), decoded.detail);
    if (!decoded.hashed.writeError.isEmpty())
        return failFor(writeText(), name, decoded.hashed.writeError);
    const QString expected = m_manifest.value(manifestKey(name)).toString();
    const QString actual = QString::fromLatin1(decoded.hashed.md5Hex);
    return actual == expected || fail(md5Text(name, expected, actual));
}

bool PayloadExtractor::moveIntoPlace(const StagedEntry &staged, quint64 *bytesWritten)
{
    const Place place = placeOf(staged.entry.name);
    QString error;
    const Platform::DirectoryHandle *target = replaceableFolder(place, &error);
    const Platform::DirectoryHandle *staging = target ? stagedFolder(staged.stagedFolder, &error) : nullptr;
    if (!staging || !staging->rename(staged.stagedName, *target, place.name, &error))
        return keepIfIdentical(staged.entry.name, error);
    *bytesWritten += quint64(staged.decoded.size);
    return true;
}

// A batch's entries come one after another: only the folder being moved out of is kept open.
const Platform::DirectoryHandle *PayloadExtractor::stagedFolder(const QString &name, QString *error)
{
    if (name != m_batchName || !m_batch.isValid()) {
        m_batchName = name;
        m_batch = m_stagingDir.openDirectory(name, error);
    }
    return m_batch.isValid() ? &m_batch : nullptr;
}

const Platform::DirectoryHandle *PayloadExtractor::folder(const QString &path, QString *error)
{
    if (path.isEmpty())
        return &m_target;
    const auto known = m_folders.find(path);
    if (known != m_folders.end())
        return &known->second;
    if (m_folders.size() >= m_foldersKept)
        m_folders.clear();
    Platform::DirectoryHandle opened = m_target.makePath(path, Platform::FileMode::Executable, error);
    // Out of descriptors perhaps: the kept folders make room, they open again when needed.
    if (!opened.isValid() && !m_folders.empty()) {
        m_folders.clear();
        opened = m_target.makePath(path, Platform::FileMode::Executable, error);
    }
    if (!opened.isValid())
        return nullptr;
    return &m_folders.emplace(path, std::move(opened)).first->second;
}

const Platform::DirectoryHandle *PayloadExtractor::replaceableFolder(const Place &place, QString *error)
{
    const Platform::DirectoryHandle *target = folder(place.folder, error);
    return target && target->mayReplace(place.name, error) ? target : nullptr;
}

bool PayloadExtractor::keepIfIdentical(const QString &name, const QString &detail)
{
    // Locked or read-only, but already the right file: leave it as it is.
    const Place place = placeOf(name);
    const Platform::DirectoryHandle *target = folder(place.folder, nullptr);
    if (target && fileMd5(*target, place.name) == m_manifest.value(manifestKey(name)).toString())
        return true;
    return failFor(createText(), name, detail);
}

void PayloadExtractor::applyDirectoryModes()
{
    // Last, so that a read-only folder could still be filled.
    for (const auto &directory : qAsConst(m_directoryModes)) {
        if (const Platform::DirectoryHandle *handle = folder(directory.first, nullptr))
            handle->setMode(Platform::entryPermissions(directory.second));
    }
}

PayloadExtractor::Place PayloadExtractor::placeOf(const QString &name)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return {slash < 0 ? QString() : name.left(slash), name.mid(slash + 1)};
}

bool PayloadExtractor::fail(const QString &text)
{
    m_errorText = text;
    m_logText = text;
    return false;
}

bool PayloadExtractor::failWithDetail(const QString &text, const QString &detail)
{
    fail(text);
    if (!detail.isEmpty())
        m_logText = text + QStringLiteral("（") + detail + QStringLiteral("）");
    return false;
}

bool PayloadExtractor::failFor(const QString &text, const QString &subject, const QString &detail)
{
    // One arg() call: a '%' in a name must not be taken for a placeholder.
    fail(text.arg(QDir::toNativeSeparators(subject), Platform::userReason(detail)));
    m_logText = text.arg(QDir::toNativeSeparators(subject), detail);
    return false;
}
