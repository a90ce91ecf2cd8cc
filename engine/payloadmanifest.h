#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class QByteArray;
class QIODevice;

// The payload's contract, shared by the installer and tarvik-payload: the two
// file names, and fileMd5.json, one member per file named by manifestKey()
// (entryname.h) and valued by the lower-case hex MD5 of the file's bytes.
namespace PayloadManifest {

inline constexpr char kArchiveName[] = "tarvik_resource.7z";
inline constexpr char kManifestName[] = "fileMd5.json";

// The manifest in text, or nothing when it is not JSON with an object on top.
std::optional<QJsonObject> parse(const QByteArray &text);
// The manifest file, or nothing when it cannot be read or parsed.
std::optional<QJsonObject> load(const QString &fileName);

// Lower-case hex MD5 of the rest of an open device; empty when it cannot be read.
QString deviceMd5(QIODevice *device);
// Lower-case hex MD5 of a file's bytes; empty when it cannot be read.
QString fileMd5(const QString &fileName);

} // namespace PayloadManifest
