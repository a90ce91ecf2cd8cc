#pragma once

#include <QString>

#include <optional>

class QIODevice;

// Where a defined data symbol of the dynamic symbol table lies in an ELF file.
struct ElfSymbol
{
    qint64 fileOffset = 0;
    quint64 size = 0;

    // Looks name up in .dynsym only: that is what the executable exports.
    // Every header and offset is checked against the file, which is untrusted:
    // only a complete executable is accepted, so a truncated copy is refused
    // before anything is patched.
    static std::optional<ElfSymbol> find(QIODevice &file, const QByteArray &name, QString *error);
};
