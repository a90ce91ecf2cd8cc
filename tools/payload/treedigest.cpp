#include "treedigest.h"

#include "engine/entryname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

const QString kPackAgain = QStringLiteral("; pack again when nothing writes to the application directory");

std::optional<QString> md5Of(const QString &path, QString *error)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
        return QString::fromLatin1(hash.result().toHex());
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

// Adds the files under dir. Qt's iterator enters a directory once however
// many links lead to it, where 7zz stores it under each; chain holds the
// directories being walked, so that a loop ends (7zz refuses it anyway).
bool addDirectory(const QDir &root, const QDir &dir, QStringList chain, TreeDigest::Files *files, QString *error)
{
    chain << dir.canonicalPath();
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            if (!chain.contains(entry.canonicalFilePath())
                && !addDirectory(root, QDir(entry.filePath()), chain, files, error))
                return false;
            continue;
        }
        const std::optional<QString> md5 = md5Of(entry.filePath(), error);
        if (!md5)
            return false;
        files->insert(manifestKey(root.relativeFilePath(entry.filePath())), {entry.filePath(), *md5});
    }
    return true;
}

} // namespace

namespace TreeDigest {

std::optional<Files> of(const QString &appDir, QString *error)
{
    Files files;
    if (!addDirectory(QDir(appDir), QDir(appDir), {}, &files, error))
        return std::nullopt;
    return files;
}

QString difference(const Files &before, const QJsonObject &manifest, const QString &appDir)
{
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!manifest.contains(it.key()))
            return QStringLiteral("%1 disappeared while it was packed: the archive lacks it").arg(it->path)
                   + kPackAgain;
        if (manifest.value(it.key()).toString() != it->md5Hex)
            return QStringLiteral("%1 changed while it was packed: the archive holds other bytes than the file had "
                                  "when packing began")
                       .arg(it->path)
                   + kPackAgain;
    }
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (!before.contains(it.key())) {
            const QString path = QDir(appDir).filePath(QString(it.key()).replace(QLatin1Char('\\'), QLatin1Char('/')));
            return QStringLiteral("%1 appeared while the tree was packed").arg(path) + kPackAgain;
        }
    }
    return QString();
}

} // namespace TreeDigest
