#include "payloadmaker.h"

#include "manifest.h"
#include "sevenzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

bool isInside(const QString &path, const QString &dir)
{
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

bool checkAppDir(const QFileInfo &appDir, QString *error)
{
    if (!appDir.exists())
        *error = QStringLiteral("application directory not found: %1").arg(appDir.filePath());
    else if (!appDir.isDir())
        *error = QStringLiteral("not a directory: %1").arg(appDir.filePath());
    else if (QDir(appDir.filePath()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        *error = QStringLiteral("application directory is empty: %1").arg(appDir.filePath());
    else
        return true;
    return false;
}

// Creates outDir and proves it writable before minutes of compression.
bool prepareOutDir(const QString &outDir, const QString &appDir, QString *error)
{
    if (!QDir().mkpath(outDir)) {
        *error = QStringLiteral("cannot create output directory: %1").arg(outDir);
        return false;
    }
    // An archive inside the tree it packs would end up in itself.
    if (isInside(QFileInfo(outDir).canonicalFilePath(), QFileInfo(appDir).canonicalFilePath())) {
        *error = QStringLiteral("output directory %1 lies inside the application directory").arg(outDir);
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

bool packAndDigest(const QString &appDir, const QString &partial, const QString &manifestFile, QString *error)
{
    // 7zz adds to an archive that exists; a stale one must not be updated.
    QFile::remove(partial);
    if (!SevenZip::pack(appDir, partial, error))
        return false;
    const std::optional<QStringList> entries = SevenZip::entries(partial, error);
    if (!entries)
        return false;
    const std::optional<QJsonObject> manifest = Manifest::build(QDir(appDir), *entries, error);
    return manifest && Manifest::write(*manifest, manifestFile, error);
}

} // namespace

namespace PayloadMaker {

bool make(const QString &appDir, const QString &outDir, QString *error)
{
    if (!checkAppDir(QFileInfo(appDir), error) || !prepareOutDir(outDir, appDir, error))
        return false;
    const QDir out(outDir);
    const QString archive = out.filePath(QLatin1String(kArchiveName));
    const QString partial = archive + QStringLiteral(".partial");
    if (packAndDigest(QFileInfo(appDir).absoluteFilePath(), QFileInfo(partial).absoluteFilePath(),
                      out.filePath(QLatin1String(kManifestName)), error)
        && replace(partial, archive, error))
        return true;
    QFile::remove(partial);
    return false;
}

} // namespace PayloadMaker
