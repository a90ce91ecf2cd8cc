#pragma once

#include <QDir>
#include <QJsonObject>
#include <QStringList>

#include <optional>

// fileMd5.json: one member per file, named by its relative path with
// backslash separators, valued by the lower-case hex MD5 of its bytes.
namespace Manifest {

// Digests the files among entries (paths relative to root, '/' separated);
// directories get no member.
std::optional<QJsonObject> build(const QDir &root, const QStringList &entries, QString *error);

bool write(const QJsonObject &manifest, const QString &fileName, QString *error);

} // namespace Manifest
