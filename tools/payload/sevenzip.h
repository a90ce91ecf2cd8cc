#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The 7-Zip command line program (7zz, Debian package 7zip).
namespace SevenZip {

// Packs everything under appDir into a new archive: two solid folders, the
// programs 7-Zip recognises behind BCJ2 and the rest LZMA2. Symbolic links are
// stored as the files they point to. Fixed settings, so equal trees with equal
// times give equal archives.
bool pack(const QString &appDir, const QString &archive, QString *error);

// The archive's entry names as stored, '/' separated.
std::optional<QStringList> entries(const QString &archive, QString *error);

} // namespace SevenZip
