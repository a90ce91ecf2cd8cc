#pragma once

#include <QString>

// Turns an application directory into the installer's payload pair:
// tarvik_resource.7z and its manifest fileMd5.json.
namespace PayloadMaker {

inline const char kArchiveName[] = "tarvik_resource.7z";
inline const char kManifestName[] = "fileMd5.json";

// Writes both files into outDir (created when missing). The manifest covers
// exactly the archive's files. On failure error says why, and no half-made
// archive is left under the final name.
bool make(const QString &appDir, const QString &outDir, QString *error);

} // namespace PayloadMaker
