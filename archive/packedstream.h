#pragma once

#include "mappedpieces.h"

#include <QFile>
#include <QString>

// One packed stream of an archive, read in order through a handle of its
// own, in place: mapped (an uncompressed resource is mapped already), its
// pages given back once read.
class PackedStream
{
public:
    PackedStream(const QString &archivePath, quint64 offset, quint64 size);
    ~PackedStream();
    PackedStream(const PackedStream &) = delete;
    PackedStream &operator=(const PackedStream &) = delete;

    // The next at most maxSize bytes, valid until the next call: their
    // count, 0 at the stream's end, -1 when they cannot be read.
    qint64 next(const uchar **data, qint64 maxSize);
    quint64 left() const { return m_size - m_at; }
    QString errorString() const { return m_error; }

private:
    QFile m_file;
    const uchar *m_mapped = nullptr; // the stream's first byte
    MappedPieces m_pieces;
    quint64 m_size;
    quint64 m_at = 0;
    quint64 m_pieceAt = 0;
    QString m_error;
};
