#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The 7-Zip command line program (7zz, Debian package 7zip).
namespace SevenZip {

// One entry of an archive as 7zz lists it.
struct Entry
{
    QString path; // as stored, '/' separated
    qint64 size = 0;
    bool isDir = false;
    QString method; // "BCJ2 LZMA2:24 ...", empty without data
    QString block;  // solid folder index, empty without data
};

// Called about once a second while 7zz works.
using Tick = std::function<void()>;

// Packs everything under appDir into a new archive: solid folders of at most
// folderSize bytes (a larger file makes a folder of its own), the programs
// 7-Zip recognises behind BCJ2 and the rest LZMA2, whose streams restart
// their dictionary, as large as a block, every blockSize bytes unless it is 0. Symbolic links are
// stored as the files they point to. Fixed settings, so equal trees with
// equal times give equal archives.
bool pack(const QString &appDir, const QString &archive, qint64 folderSize, qint64 blockSize, QString *error,
          const Tick &tick = {});

// The archive's entries in stored order.
std::optional<QVector<Entry>> list(const QString &archive, QString *error);

} // namespace SevenZip
