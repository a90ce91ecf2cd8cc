#pragma once

#include "engine/payloadmanifest.h"

#include <QString>

class QTextStream;

// Turns an application directory into the installer's payload pair:
// tarvik_resource.7z and its manifest fileMd5.json.
namespace PayloadMaker {

using PayloadManifest::kArchiveName;
using PayloadManifest::kManifestName;

struct Options
{
    // Packs what links leaving appDir point to, instead of refusing them.
    bool followOutsideLinks = false;
};

// Writes both files into outDir (created when missing). The manifest covers
// exactly the archive's files, digested from the archive itself. A tree with
// a special file, a broken link, a name that is not UTF-8, a path too long to
// look at or (unless options say otherwise) a link leaving it is refused
// before anything is packed; so is an archive whose files are not those the
// tree held when packing began. On failure error says
// why, and no half-made archive is left under the final name. progress
// hears about the long steps.
bool make(const QString &appDir, const QString &outDir, const Options &options, QTextStream &progress, QString *error);

} // namespace PayloadMaker
