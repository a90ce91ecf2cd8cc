#pragma once

#include <QDir>
#include <QJsonObject>
#include <QStringList>

#include <optional>

// Writes fileMd5.json as the installer reads it (engine/payloadmanifest.h).
namespace Manifest {

// Digests the files among entries (paths relative to root, '/' separated);
// directories get no member.
std::optional<QJsonObject> build(const QDir &root, const QStringList &entries, QString *error);

bool write(const QJsonObject &manifest, const QString &fileName, QString *error);

} // namespace Manifest
