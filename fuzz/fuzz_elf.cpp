// Any bytes as an installer for tarvik-channel, through its ELF and its PE
// reader: the channel buffer is found inside the file, or there is a reason
// why not.
#include "elfsymbol.h"
#include "fuzzsupport.h"
#include "pesymbol.h"

#include "core/channelcode.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

template<typename Symbol>
void check(const std::optional<Symbol> &symbol, const QString &error, const std::uint8_t *data, std::size_t size)
{
    if (!symbol) {
        FUZZ_CHECK(!error.isEmpty(), QStringLiteral("no symbol and no reason"));
        return;
    }
    FUZZ_CHECK(
        symbol->fileOffset >= 0 && symbol->size <= quint64(size)
            && quint64(symbol->fileOffset) <= quint64(size) - symbol->size,
        QStringLiteral("symbol at %1, %2 bytes, in a file of %3").arg(symbol->fileOffset).arg(symbol->size).arg(size));
    const char *buffer = reinterpret_cast<const char *>(data) + symbol->fileOffset;
    channelFromBuffer(buffer, std::size_t(symbol->size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray name = QByteArrayLiteral("channelCode");
    QBuffer file;
    file.setData(reinterpret_cast<const char *>(data), int(size));
    file.open(QIODevice::ReadOnly);
    QString error;
    check(ElfSymbol::find(file, name, &error), error, data, size);
    error.clear();
    check(PeSymbol::find(file, name, quint32(kChannelCodeSize), &error), error, data, size);
    return 0;
}
