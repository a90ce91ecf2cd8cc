#include "channelfile.h"

#include "elfsymbol.h"
#include "pechecksum.h"
#include "pesymbol.h"

#include "platform/directoryhandle.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <vector>

namespace ChannelFile {

namespace {

// Has to match the name under which the installer exports its buffer.
const QByteArray kSymbol = QByteArrayLiteral("channelCode");

struct Located
{
    qint64 bufferOffset = 0;
    std::optional<PeHeaders> pe;
};

// Linux installers are ELF files, Windows installers PE files.
std::optional<Located> locateBuffer(QFile &file, QString *error)
{
    QByteArray magic;
    if (file.seek(0))
        magic = file.read(4);
    if (magic.startsWith("MZ")) {
        std::optional<PeHeaders> headers = PeHeaders::read(file, error);
        if (!headers)
            return std::nullopt;
        const std::optional<PeSymbol> symbol = PeSymbol::find(file, *headers, kSymbol, quint32(kBufferSize), error);
        if (!symbol)
            return std::nullopt;
        return Located{symbol->fileOffset, std::move(headers)};
    }
    if (magic
        != "\x7f"
           "ELF") {
        *error = QStringLiteral("neither an ELF nor a PE executable (not a Linux or Windows installer)");
        return std::nullopt;
    }
    const std::optional<ElfSymbol> symbol = ElfSymbol::find(file, kSymbol, error);
    if (!symbol)
        return std::nullopt;
    if (symbol->size != quint64(kBufferSize)) {
        *error = QStringLiteral("channelCode has %1 bytes, expected %2").arg(symbol->size).arg(kBufferSize);
        return std::nullopt;
    }
    return Located{symbol->fileOffset, std::nullopt};
}

struct Patch
{
    qint64 offset = 0;
    QByteArray bytes;
};

// What the copy is: the first length bytes of the installer with the patches
// applied, and, when checksumOffset is not -1, the PE checksum written anew.
struct Rewrite
{
    qint64 length = 0;
    std::vector<Patch> patches;
    qint64 checksumOffset = -1;
};

// Removing the signature: the certificate table goes, its directory entry is
// zeroed and a checksum that was set is computed for the smaller file.
bool dropSignature(const QString &installer, const PeHeaders &pe, qint64 size, Rewrite *rewrite, QString *error)
{
    // Anything after the table would be kept unsigned, and cutting at the
    // table would lose it: only the usual layout is handled.
    if (qint64(pe.certificates.address) + qint64(pe.certificates.size) != size) {
        *error = QStringLiteral("the certificate table of %1 is not at the end of the file; "
                                "cannot remove the signature safely")
                     .arg(installer);
        return false;
    }
    rewrite->length = pe.certificates.address;
    rewrite->patches.push_back({pe.certificatesEntryOffset, QByteArray(8, '\0')});
    if (pe.checksum != 0) {
        rewrite->checksumOffset = pe.checksumOffset;
        rewrite->patches.push_back({pe.checksumOffset, QByteArray(4, '\0')});
    }
    return true;
}

bool openForReading(QFile &file, QString *error)
{
    if (file.open(QIODevice::ReadOnly))
        return true;
    *error = QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

void applyPatch(QByteArray *block, qint64 blockOffset, const Patch &patch)
{
    const qint64 begin = qMax(patch.offset, blockOffset);
    const qint64 end = qMin(patch.offset + patch.bytes.size(), blockOffset + block->size());
    if (begin < end)
        block->replace(int(begin - blockOffset), int(end - begin),
                       patch.bytes.mid(int(begin - patch.offset), int(end - begin)));
}

// Streams the rewritten installer into target.
bool copyPatched(QFile &source, QSaveFile &target, const Rewrite &rewrite)
{
    constexpr qint64 kBlock = 1 << 20;
    PeChecksum checksum;
    if (!source.seek(0))
        return false;
    for (qint64 done = 0; done < rewrite.length;) {
        QByteArray block = source.read(qMin(kBlock, rewrite.length - done));
        if (block.isEmpty())
            return false;
        for (const Patch &patch : rewrite.patches)
            applyPatch(&block, done, patch);
        checksum.add(block);
        if (target.write(block) != block.size())
            return false;
        done += block.size();
    }
    if (rewrite.checksumOffset < 0)
        return true;
    const quint32 value = qToLittleEndian(checksum.value());
    return target.seek(rewrite.checksumOffset)
           && target.write(reinterpret_cast<const char *>(&value), sizeof value) == sizeof value;
}

// The installed application reads the code from text files and the registry:
// a line break or control character there would change what they hold.
bool isPrintable(const QString &code)
{
    // Goes by code points, because a character beyond the first 65536 is stored as two surrogates,
    // which are not printable one by one.
    for (const uint c : code.toUcs4()) {
        if (!QChar::isPrint(c))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> read(const QString &installer, QString *error)
{
    QFile file(installer);
    if (!openForReading(file, error))
        return std::nullopt;
    const std::optional<Located> located = locateBuffer(file, error);
    if (!located || !file.seek(located->bufferOffset))
        return std::nullopt;
    const QByteArray buffer = file.read(kBufferSize);
    // Read as the installer reads its own buffer.
    return channelFromBuffer(buffer.constData(), std::size_t(buffer.size()));
}

bool write(const QString &installer, const QString &code, SignedInstaller signedInstaller, QString *error,
           bool *signatureDropped)
{
    const QByteArray text = code.toUtf8();
    if (text.isEmpty() || text.size() > kMaxCodeBytes) {
        *error = QStringLiteral("the channel code must have 1 to %1 bytes of UTF-8, not %2")
                     .arg(kMaxCodeBytes)
                     .arg(text.size());
        return false;
    }
    if (!isPrintable(code)) {
        *error = QStringLiteral("the channel code must hold printable characters only, "
                                "no line breaks or control characters");
        return false;
    }
    QFile source(installer);
    if (!openForReading(source, error))
        return false;
    const std::optional<Located> located = locateBuffer(source, error);
    if (!located)
        return false;
    Rewrite rewrite;
    rewrite.length = source.size();
    const bool isSigned = located->pe && located->pe->isSigned();
    if (isSigned && signedInstaller == SignedInstaller::Refuse) {
        *error = QStringLiteral("%1 is signed, and writing the channel would break its signature: "
                                "set the channel before signing, or pass --drop-signature and sign it again")
                     .arg(installer);
        return false;
    }
    if (isSigned && !dropSignature(installer, *located->pe, source.size(), &rewrite, error))
        return false;
    QByteArray patch = text;
    patch.append(kBufferSize - text.size(), '\0');
    rewrite.patches.push_back({located->bufferOffset, patch});

    QSaveFile target(installer);
    if (!target.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(installer, target.errorString());
        return false;
    }
    // The copy takes the installer's place.
    QString reason;
    if (!Platform::takeOverOwnerAndMode(source, target, &reason)) {
        *error = QStringLiteral("cannot keep the owner and mode of %1: %2").arg(installer, reason);
        target.cancelWriting();
        return false;
    }
    if (!copyPatched(source, target, rewrite) || !target.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(installer, target.errorString());
        return false;
    }
    if (signatureDropped)
        *signatureDropped = isSigned;
    return true;
}

} // namespace ChannelFile
