/*
 * Finds the channel buffer inside a built installer and reads or replaces its bytes in the file.
 * Both entry points open the installer, and locateBuffer() tells ELF from PE by the first bytes
 * and turns the symbol into a file offset. Reading decodes the bytes at that offset; writing
 * checks the code first, then streams the whole file with the new bytes into a temporary file that
 * takes the installer's place on commit.
 */
#include "channelfile.h"

#include "elfsymbol.h"
#include "pesymbol.h"

#include "platform/directoryhandle.h"

#include <QFile>
#include <QSaveFile>

namespace ChannelFile {

namespace {

// Has to match the name under which the installer exports its buffer.
const QByteArray kSymbol = QByteArrayLiteral("channelCode");

// Linux installers are ELF files, Windows installers PE files.
std::optional<qint64> locateBuffer(QFile &file, QString *error)
{
    // Stays empty if the file cannot be read, which then ends in the error for an unknown format.
    QByteArray magic;
    if (file.seek(0))
        magic = file.read(4);
    if (magic.startsWith("MZ")) {
        // The expected size is handed to the PE lookup, whereas an ELF symbol brings its own size,
        // compared further down.
        const std::optional<PeSymbol> symbol = PeSymbol::find(file, kSymbol, quint32(kBufferSize), error);
        return symbol ? std::optional<qint64>(symbol->fileOffset) : std::nullopt;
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
    // With any other size, a full buffer of new bytes would either run into the data behind it or
    // leave old bytes at its end.
    if (symbol->size != quint64(kBufferSize)) {
        *error = QStringLiteral("channelCode has %1 bytes, expected %2").arg(symbol->size).arg(kBufferSize);
        return std::nullopt;
    }
    return symbol->fileOffset;
}

bool openForReading(QFile &file, QString *error)
{
    if (file.open(QIODevice::ReadOnly))
        return true;
    *error = QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

// Streams source into target, replacing the bytes at offset with patch.
bool copyPatched(QFile &source, QSaveFile &target, qint64 offset, const QByteArray &patch)
{
    constexpr qint64 kBlock = 1 << 20;
    if (!source.seek(0))
        return false;
    for (qint64 done = 0; done < source.size();) {
        QByteArray block = source.read(kBlock);
        // An empty read before the end means an error or a file that has become shorter; without
        // this check the loop would not end.
        if (block.isEmpty())
            return false;
        // begin and end bound the part of the patch inside this block, as file offsets. The patch
        // may straddle two blocks: 24 bytes at offset 1048570 put 6 bytes into the first block,
        // which ends at 1048576, and the other 18 into the next.
        const qint64 begin = qMax(offset, done);
        const qint64 end = qMin(offset + patch.size(), done + block.size());
        if (begin < end)
            block.replace(int(begin - done), int(end - begin), patch.mid(int(begin - offset), int(end - begin)));
        if (target.write(block) != block.size())
            return false;
        done += block.size();
    }
    return true;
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
    const std::optional<qint64> offset = locateBuffer(file, error);
    if (!offset || !file.seek(*offset))
        return std::nullopt;
    // Decoding gets the number of bytes really read, which can be smaller than the buffer.
    const QByteArray buffer = file.read(kBufferSize);
    // Read as the installer reads its own buffer.
    return channelFromBuffer(buffer.constData(), std::size_t(buffer.size()));
}

bool write(const QString &installer, const QString &code, QString *error)
{
    const QByteArray text = code.toUtf8();
    // The limit counts bytes, not characters. Chinese characters mostly take three bytes each, so
    // with 23 bytes seven of them fit (21) and eight do not (24).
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
    const std::optional<qint64> offset = locateBuffer(source, error);
    if (!offset)
        return false;
    QByteArray patch = text;
    // Zeros up to the full size wipe out the rest of a longer earlier code. The length check above
    // leaves room for at least one, the terminator.
    patch.append(kBufferSize - text.size(), '\0');

    QSaveFile target(installer);
    if (!target.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(installer, target.errorString());
        return false;
    }
    // The copy takes the installer's place.
    QString reason;
    // Done before commit(), so the new file does not appear under the installer's name with
    // another owner or mode.
    if (!Platform::takeOverOwnerAndMode(source, target, &reason)) {
        *error = QStringLiteral("cannot keep the owner and mode of %1: %2").arg(installer, reason);
        target.cancelWriting();
        return false;
    }
    // commit() is reached only after a complete copy. Otherwise target discards its temporary file
    // and the installer stays as it was.
    if (!copyPatched(source, target, *offset, patch) || !target.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(installer, target.errorString());
        return false;
    }
    return true;
}

} // namespace ChannelFile
