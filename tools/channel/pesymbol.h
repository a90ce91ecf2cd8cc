#pragma once

#include "peheaders.h"

#include <QString>

#include <optional>

class QIODevice;

// Where an exported data symbol lies in a PE (Windows) executable.
struct PeSymbol
{
    qint64 fileOffset = 0;
    quint64 size = 0;

    // Looks name up in the export directory. PE exports carry no size, so the
    // caller says how many bytes it needs: they must all lie in one section's
    // initialized data in the file. Every header, table and address is checked
    // against the file, which is untrusted: only a complete executable is
    // accepted, so a truncated copy is refused before anything is patched.
    static std::optional<PeSymbol> find(QIODevice &file, const QByteArray &name, quint32 size, QString *error);
    // The same, with the headers already read.
    static std::optional<PeSymbol> find(QIODevice &file, const PeHeaders &headers, const QByteArray &name, quint32 size,
                                        QString *error);
};
