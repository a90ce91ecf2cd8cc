#include "manifest.h"

#include "engine/entryname.h"
#include "engine/payloadmanifest.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace Manifest {

std::optional<QJsonObject> build(const QDir &root, const QStringList &entries, QString *error)
{
    QJsonObject manifest;
    for (const QString &entry : entries) {
        const QString fileName = root.filePath(entry);
        if (QFileInfo(fileName).isDir())
            continue;
        const QString digest = PayloadManifest::fileMd5(fileName);
        if (digest.isEmpty()) {
            *error = QStringLiteral("cannot read %1").arg(fileName);
            return std::nullopt;
        }
        manifest.insert(manifestKey(entry), digest);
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
