#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Writes fileMd5.json as the installer reads it (engine/payloadmanifest.h).
namespace Manifest {

// Digests every file of the archive as the installer's own reader decodes
// it, under the key the installer looks up; directories get no member. Fails
// on an entry that is neither file nor directory, on one that cannot be
// decoded, and on two files whose names give the same key.
std::optional<QJsonObject> build(const QString &archive, QString *error);

bool write(const QJsonObject &manifest, const QString &fileName, QString *error);

} // namespace Manifest
