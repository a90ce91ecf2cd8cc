#include "elfsymbol.h"

#include "elfexport.h"

#include <QIODevice>

namespace {

int readDevice(void *context, uint64_t offset, void *out, size_t size)
{
    auto *file = static_cast<QIODevice *>(context);
    return file->seek(qint64(offset)) && file->read(static_cast<char *>(out), qint64(size)) == qint64(size);
}

// The launcher's reader says why without the name; the tool names it.
QString reasonFor(const char *reason, const QByteArray &name)
{
    const QString symbol = QString::fromLatin1(name);
    if (reason == elfNoSuchSymbol)
        return QStringLiteral("no exported symbol %1").arg(symbol);
    if (reason == elfSymbolOutsideData)
        return QStringLiteral("symbol %1 does not lie in file data").arg(symbol);
    if (reason == elfSymbolBeyondEnd)
        return QStringLiteral("symbol %1 lies beyond the end of the file").arg(symbol);
    return QString::fromLatin1(reason);
}

} // namespace

std::optional<ElfSymbol> ElfSymbol::find(QIODevice &file, const QByteArray &name, QString *error)
{
    const ElfFile elf{readDevice, &file, uint64_t(file.size())};
    uint64_t offset = 0;
    uint64_t size = 0;
    if (const char *reason = elfFindExport(&elf, name.constData(), &offset, &size)) {
        *error = reasonFor(reason, name);
        return std::nullopt;
    }
    return ElfSymbol{qint64(offset), size};
}
