#include "manifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

std::optional<QString> md5Hex(const QString &fileName, QString *error)
{
    QFile file(fileName);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString memberName(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

namespace Manifest {

std::optional<QJsonObject> build(const QDir &root, const QStringList &entries, QString *error)
{
    QJsonObject manifest;
    for (const QString &entry : entries) {
        const QString fileName = root.filePath(entry);
        if (QFileInfo(fileName).isDir())
            continue;
        const std::optional<QString> digest = md5Hex(fileName, error);
        if (!digest)
            return std::nullopt;
        manifest.insert(memberName(entry), *digest);
    }
    return manifest;
}

bool write(const QJsonObject &manifest, const QString &fileName, QString *error)
{
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented)) >= 0
        && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return false;
}

} // namespace Manifest
