/*
 * Builds the manifest by walking the archive once with the installer's decoder, and saves it as
 * JSON. build steps the reader from entry to entry, and addEntry decodes each file and stores its
 * MD5 under the key from manifestKey. Decoder and reader work on the same archive, so an entry
 * must be decoded before the reader moves on. The first failure ends the walk, and no partial
 * manifest is returned.
 */
#include "manifest.h"

#include "engine/archivedecoder.h"
#include "engine/entryname.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Returns false in every case, so addEntry can set the error and return in one statement; build
// ignores the value because it returns an optional.
bool fail(const QString &text, QString *error)
{
    *error = text;
    return false;
}

// Adds entry's member, decoding its bytes; names maps the keys given so far
// to their entries.
bool addEntry(ArchiveDecoder &decoder, const ArchiveEntry &entry, QHash<QString, QString> *names, QJsonObject *manifest,
              QString *error)
{
    if (entry.type == ArchiveEntry::Type::Directory)
        return true;
    if (entry.type != ArchiveEntry::Type::File)
        return fail(QStringLiteral("%1 is neither a file nor a directory in the archive").arg(entry.name), error);
    const QString key = manifestKey(entry.name);
    // Without this test the later insert would silently replace the first file's digest. It comes
    // before decoding, so a clash costs no decompression, and names keeps the entry names because
    // the message has to show both.
    if (const auto other = names->constFind(key); other != names->constEnd()) {
        return fail(QStringLiteral("%1 and %2 get the same manifest key \"%3\"; rename one of them")
                        .arg(other.value(), entry.name, key),
                    error);
    }
    // The call names no entry: it works on the one the reader has just reached.
    const ArchiveDecoder::Decoded decoded = decoder.decode(nullptr, entry.size);
    if (!decoded.complete)
        return fail(
            QStringLiteral("cannot decode %1 from the archive: %2").arg(entry.name, decoder.reader().errorString()),
            error);
    names->insert(key, entry.name);
    manifest->insert(key, QString::fromLatin1(decoded.hashed.md5Hex));
    return true;
}

} // namespace

namespace Manifest {

std::optional<QJsonObject> build(const QString &archive, QString *error)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(archive, file.errorString()), error);
        return std::nullopt;
    }
    ArchiveDecoder decoder(&file);
    ArchiveReader &reader = decoder.reader();
    if (reader.open() != ArchiveReader::OpenResult::Opened) {
        fail(QStringLiteral("the installer's reader cannot open %1: %2").arg(archive, reader.errorString()), error);
        return std::nullopt;
    }
    QJsonObject manifest;
    QHash<QString, QString> names;
    ArchiveEntry entry;
    for (;;) {
        switch (reader.next(&entry)) {
        case ArchiveReader::NextResult::End:
            return manifest;
        case ArchiveReader::NextResult::Failed:
            fail(QStringLiteral("the installer's reader cannot read %1 past \"%2\": %3")
                     .arg(archive, entry.name, reader.errorString()),
                 error);
            return std::nullopt;
        // Leaves only the switch; the loop body goes on to addEntry.
        case ArchiveReader::NextResult::Entry:
            break;
        }
        if (!addEntry(decoder, entry, &names, &manifest, error))
            return std::nullopt;
    }
}

bool write(const QJsonObject &manifest, const QString &fileName, QString *error)
{
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // earlier manifest as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented)) >= 0
        && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return false;
}

} // namespace Manifest
