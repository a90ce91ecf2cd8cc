#include "payloadmaker.h"

#include "filename.h"
#include "manifest.h"
#include "sevenzip.h"
#include "treedigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>

#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace {

QString absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString &path, const QString &dir)
{
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

// Why an entry listed in its directory cannot be looked at itself; empty
// when it can. Qt tells none of it: such an entry only seems to be neither a
// file nor a directory.
QString unreachable(const QFileInfo &entry)
{
    const QByteArray path = QFile::encodeName(entry.filePath());
    struct stat status;
    if (::lstat(path.constData(), &status) == 0)
        return QString();
    const int code = errno;
    if (code == ENAMETOOLONG)
        return QStringLiteral("path too long: the tree is too deep for this system (%1 bytes, at most %2): %3")
            .arg(path.size())
            .arg(PATH_MAX - 1)
            .arg(entry.filePath());
    return QStringLiteral("cannot look at %1: %2").arg(entry.filePath(), qt_error_string(code));
}

// What keeps an entry of the tree out of a payload: 7zz only warns about a
// link to nothing, deep in its scan output; it follows a link wherever it
// leads; and a FIFO or device would be read without end. Nothing is opened
// here: the entry's type is all that is looked at.
QString entryProblem(const QFileInfo &entry, const QString &root, bool followOutsideLinks)
{
    if (const QString reason = unreachable(entry); !reason.isEmpty())
        return reason;
    if (entry.isSymLink() && !entry.exists())
        return QStringLiteral("broken symbolic link: %1").arg(entry.filePath());
    if (!entry.isFile() && !entry.isDir())
        return QStringLiteral("special file (FIFO, socket or device): %1").arg(entry.filePath());
    if (entry.isSymLink() && !followOutsideLinks && !isInside(entry.canonicalFilePath(), root))
        return QStringLiteral("symbolic link leads outside the application directory: %1 -> %2"
                              " (--follow-outside-links packs what it points to)")
            .arg(entry.filePath(), entry.canonicalFilePath());
    return QString();
}

// Follows links as 7zz does, so that what a followed link leads to is looked
// at too; a loop is entered once.
QString treeProblem(const QString &appDir, bool followOutsideLinks)
{
    const QString root = QFileInfo(appDir).canonicalFilePath();
    QDirIterator it(appDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString problem = entryProblem(QFileInfo(it.next()), root, followOutsideLinks);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

bool checkAppDir(const QString &appDir, bool followOutsideLinks, QString *error)
{
    const QFileInfo info(appDir);
    if (!info.exists())
        *error = QStringLiteral("application directory not found: %1").arg(appDir);
    else if (!info.isDir())
        *error = QStringLiteral("not a directory: %1").arg(appDir);
    else if (QDir(appDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        *error = QStringLiteral("application directory is empty: %1").arg(appDir);
    else if (const QString problem = treeProblem(appDir, followOutsideLinks); !problem.isEmpty())
        *error = problem;
    else if (const QByteArray name = FileName::firstNotUtf8(appDir); !name.isEmpty())
        *error = QStringLiteral("name is not valid UTF-8: %1 (the installer would create it under another name;"
                                " rename it)")
                     .arg(FileName::escaped(name));
    else
        return true;
    return false;
}

// Proves outDir usable before minutes of compression.
bool prepareOutDir(const QString &outDir, const QString &appDir, QString *error)
{
    // An archive inside the tree it packs would end up in itself.
    if (isInside(absolute(outDir), absolute(appDir))) {
        *error = QStringLiteral("output directory %1 lies inside the application directory").arg(outDir);
        return false;
    }
    if (!QDir().mkpath(outDir)) {
        *error = QStringLiteral("cannot create output directory: %1").arg(outDir);
        return false;
    }
    QTemporaryFile probe(QDir(outDir).filePath(QStringLiteral("probe")));
    if (!probe.open()) {
        *error = QStringLiteral("cannot write to output directory %1: %2").arg(outDir, probe.errorString());
        return false;
    }
    return true;
}

bool replace(const QString &from, const QString &to, QString *error)
{
    QFile::remove(to);
    QFile file(from);
    if (file.rename(to))
        return true;
    *error = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, file.errorString());
    return false;
}

// Folders are decoded at once, one a core: about this many of equal size keep
// from 2 to 8 cores busy to the end. Below the minimum, cutting costs more
// archive than parallel decoding gains; the maximum bounds what a decoder
// holds of BCJ2's side streams, whatever the payload's size.
constexpr qint64 kFolders = 8;
constexpr qint64 kMinFolderSize = 16 * 1024 * 1024;
constexpr qint64 kMaxFolderSize = 64 * 1024 * 1024;

// A program larger than a folder is a folder of its own, and decoded as one
// stream it would finish last. Its LZMA2 stream is then cut into independent
// blocks, about one for each of 8 cores, which the installer decodes at once:
// no smaller than the minimum, below which each block's fresh dictionary
// costs more archive than it gains, and no larger than the maximum, which
// bounds what each block in flight holds.
constexpr qint64 kBlocks = 8;
constexpr qint64 kMinBlockSize = 8 * 1024 * 1024;
constexpr qint64 kMaxBlockSize = 32 * 1024 * 1024;

struct TreeSize
{
    qint64 total = 0;
    qint64 largest = 0; // file
};

TreeSize treeSize(const QString &appDir)
{
    TreeSize size;
    QDirIterator it(appDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size.total += it.fileInfo().size();
        size.largest = qMax(size.largest, it.fileInfo().size());
    }
    return size;
}

qint64 folderSize(const TreeSize &size)
{
    return qBound(kMinFolderSize, (size.total + kFolders - 1) / kFolders, kMaxFolderSize);
}

// 0: every stream whole.
qint64 blockSize(const TreeSize &size)
{
    if (size.largest <= folderSize(size))
        return 0;
    return qBound(kMinBlockSize, (size.largest + kBlocks - 1) / kBlocks, kMaxBlockSize);
}

QString mebibytes(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

bool packAndDigest(const QString &appDir, const QString &partial, const QString &manifestFile, QTextStream &progress,
                   QString *error)
{
    // 7zz adds to an archive that exists; a stale one must not be updated.
    QFile::remove(partial);
    progress << "digesting " << appDir << " as it is before packing\n";
    progress.flush();
    const std::optional<TreeDigest::Files> before = TreeDigest::of(appDir, error);
    if (!before)
        return false;
    progress << "packing " << appDir << '\n';
    progress.flush();
    const auto tick = [&] {
        progress << "  " << mebibytes(QFileInfo(partial).size()) << " of archive written\n";
        progress.flush();
    };
    const TreeSize size = treeSize(appDir);
    if (!SevenZip::pack(appDir, partial, folderSize(size), blockSize(size), error, tick))
        return false;
    // From the packed bytes, not the tree: a file that changed meanwhile
    // cannot make the manifest disagree with the archive.
    progress << "digesting the archive's files as the installer decodes them\n";
    progress.flush();
    const std::optional<QJsonObject> manifest = Manifest::build(partial, error);
    if (!manifest)
        return false;
    if (const QString difference = TreeDigest::difference(*before, *manifest, appDir); !difference.isEmpty()) {
        *error = difference;
        return false;
    }
    return Manifest::write(*manifest, manifestFile, error);
}

} // namespace

namespace PayloadMaker {

bool make(const QString &appDir, const QString &outDir, const Options &options, QTextStream &progress, QString *error)
{
    if (!checkAppDir(appDir, options.followOutsideLinks, error) || !prepareOutDir(outDir, appDir, error))
        return false;
    const QDir out(outDir);
    const QString archive = out.filePath(QLatin1String(kArchiveName));
    const QString partial = archive + QStringLiteral(".partial");
    if (packAndDigest(absolute(appDir), absolute(partial), out.filePath(QLatin1String(kManifestName)), progress, error)
        && replace(partial, archive, error))
        return true;
    QFile::remove(partial);
    return false;
}

} // namespace PayloadMaker
