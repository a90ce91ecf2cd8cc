// Archive bytes in: the installer either puts verified files into its target
// directory or stops with a text, and writes nothing anywhere else.
#include "fuzzsupport.h"

#include "engine/archivedecoder.h"
#include "engine/entryname.h"
#include "engine/payloadmanifest.h"
#include "archive/sevenzipheader.h"

#include <QBuffer>
#include <QFile>
#include <QHash>

#include <cstddef>
#include <cstdint>

namespace {

// Bounds the time one input may take: a few bytes can claim gigabytes.
constexpr qint64 kMaxEntrySize = 4 * 1024 * 1024;

QDir sandbox;

struct Digests
{
    QJsonObject manifest;
    // By the path the file takes on disk; the last entry there wins.
    QHash<QString, QString> onDisk;
};

// The manifest a publisher would write: the digest of whatever each file
// entry decodes to, read through a memory device. Nothing when an entry
// claims too much; an empty one for a header the installer refuses before
// libarchive reads it, as libarchive must never see it.
std::optional<Digests> digests(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Digests result;
    if (SevenZipHeader::read(&buffer).status() != SevenZipHeader::Status::Read)
        return result;
    ArchiveDecoder decoder(&buffer);
    if (decoder.reader().open() != ArchiveReader::OpenResult::Opened)
        return result;
    ArchiveEntry entry;
    while (decoder.reader().next(&entry) == ArchiveReader::NextResult::Entry) {
        if (entry.size > kMaxEntrySize)
            return std::nullopt;
        if (entry.type != ArchiveEntry::Type::File)
            continue;
        const ArchiveDecoder::Decoded decoded = decoder.decode(nullptr, entry.size);
        if (!decoded.complete)
            break;
        const QString md5 = QString::fromLatin1(decoded.hashed.md5Hex);
        result.manifest.insert(manifestKey(entry.name), md5);
        result.onDisk.insert(QDir::cleanPath(entry.name), md5);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    sandbox = FuzzSupport::startUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const std::optional<Digests> expected = digests(bytes);
    if (!expected)
        return 0;

    const QString archivePath = sandbox.filePath(QStringLiteral("archive.7z"));
    QFile::remove(archivePath);
    {
        QFile file(archivePath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), file.errorString());
    }
    const QDir target(sandbox.filePath(QStringLiteral("target")));
    FuzzSupport::renew(target);

    // A file, as the installer reads its payload: mapped, decoded ahead in a
    // second reader when it has two folders.
    QFile archive(archivePath);
    const FuzzSupport::Outcome outcome = FuzzSupport::install(&archive, target, expected->manifest);

    FUZZ_CHECK(outcome.accepted || !outcome.errorText.isEmpty(), QStringLiteral("a failure without a text"));
    const QStringList around = FuzzSupport::tree(sandbox);
    for (const QString &path : around)
        FUZZ_CHECK(path == QLatin1String("archive.7z") || path.startsWith(QLatin1String("target/")),
                   QStringLiteral("written outside the target: ") + path);
    for (const QString &path : FuzzSupport::tree(target)) {
        FUZZ_CHECK(!path.startsWith(QLatin1String(".tarvik-")), QStringLiteral("staging left behind: ") + path);
        if (path.endsWith(QLatin1Char('/')))
            continue;
        FUZZ_CHECK(PayloadManifest::fileMd5(target.filePath(path)) == expected->onDisk.value(path),
                   QStringLiteral("unverified file on disk: ") + path);
    }
    return 0;
}
