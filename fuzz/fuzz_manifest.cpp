// Manifest bytes in, over a fixed good archive: the installer accepts exactly
// when the manifest, as loaded, names every file with its digest.
//
// TARVIK_FUZZ_TREE names a directory and TARVIK_FUZZ_PAYLOAD its archive
// (fuzz/run.sh makes both).
#include "fuzzsupport.h"

#include "engine/entryname.h"
#include "engine/payloadmanifest.h"

#include <QBuffer>
#include <QFile>
#include <QHash>

#include <cstddef>
#include <cstdint>

namespace {

QDir sandbox;
// These three globals are filled once in LLVMFuzzerInitialize and only read afterwards, so one
// input cannot change what the next is judged against.
QByteArray payload;
QStringList sourceTree;
// Manifest key to digest, from the source files themselves.
QHash<QString, QString> sourceDigests;

QString environmentPath(const char *name)
{
    const QString path = qEnvironmentVariable(name);
    FUZZ_CHECK(!path.isEmpty(), QStringLiteral("%1 is not set").arg(QLatin1String(name)));
    return path;
}

// Walks the source digests, not the manifest, so extra manifest keys do not matter. A missing key
// or a value that is not a string reads as an empty string and so differs from a real digest.
bool acceptable(const QJsonObject &manifest)
{
    for (auto it = sourceDigests.cbegin(); it != sourceDigests.cend(); ++it) {
        if (manifest.value(it.key()).toString() != it.value())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Comes first because it creates the QCoreApplication and silences Qt's messages before the
    // other Qt work here.
    sandbox = FuzzSupport::startUp(argc, argv);
    const QDir source(environmentPath("TARVIK_FUZZ_TREE"));
    QFile archive(environmentPath("TARVIK_FUZZ_PAYLOAD"));
    FUZZ_CHECK(archive.open(QIODevice::ReadOnly), archive.errorString());
    payload = archive.readAll();
    sourceTree = FuzzSupport::tree(source);
    for (const QString &path : sourceTree) {
        if (!path.endsWith(QLatin1Char('/')))
            sourceDigests.insert(manifestKey(path), PayloadManifest::fileMd5(source.filePath(path)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's bytes without copying them, so they must stay valid while the
    // byte array is in use.
    const std::optional<QJsonObject> manifest =
        PayloadManifest::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    if (!manifest)
        return 0;
    const QDir target(sandbox.filePath(QStringLiteral("target")));
    FuzzSupport::renew(target);
    QBuffer archive;
    archive.setData(payload);
    const FuzzSupport::Outcome outcome = FuzzSupport::install(&archive, target, *manifest);

    // Checks both directions: accepting a wrong manifest breaks it, and so does refusing a right
    // one.
    FUZZ_CHECK(outcome.accepted == acceptable(*manifest), outcome.errorText);
    FUZZ_CHECK(outcome.accepted || !outcome.errorText.isEmpty(), QStringLiteral("a failure without a text"));
    // Comparing the lists directly works because FuzzSupport::tree sorts its result.
    if (outcome.accepted)
        FUZZ_CHECK(FuzzSupport::tree(target) == sourceTree, QStringLiteral("the installed tree differs"));
    return 0;
}
