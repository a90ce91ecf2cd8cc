// Any bytes as an installer for tarvik-channel: the channel buffer is found
// inside the file, or there is a reason why not.
#include "elfsymbol.h"
#include "fuzzsupport.h"

#include "core/channelcode.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QBuffer file;
    file.setData(reinterpret_cast<const char *>(data), int(size));
    file.open(QIODevice::ReadOnly);
    QString error;
    const std::optional<ElfSymbol> symbol = ElfSymbol::find(file, QByteArrayLiteral("channelCode"), &error);
    if (!symbol) {
        FUZZ_CHECK(!error.isEmpty(), QStringLiteral("no symbol and no reason"));
        return 0;
    }
    FUZZ_CHECK(
        symbol->fileOffset >= 0 && symbol->size <= quint64(size)
            && quint64(symbol->fileOffset) <= quint64(size) - symbol->size,
        QStringLiteral("symbol at %1, %2 bytes, in a file of %3").arg(symbol->fileOffset).arg(symbol->size).arg(size));
    const char *buffer = reinterpret_cast<const char *>(data) + symbol->fileOffset;
    channelFromBuffer(buffer, std::size_t(symbol->size));
    return 0;
}
