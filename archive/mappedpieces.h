#pragma once

#include <QtGlobal>

class QFileDevice;

// Gives the pages of a read-only mapping back once they have been read, a
// megabyte at a time, so that reading an embedded archive does not add
// its size to the resident memory. Pieces read one after another are given
// back together; a jump starts a new run.
class MappedPieces
{
public:
    // Nothing is given back.
    MappedPieces() = default;
    // base: file's mapping. Only pages backed by a file are given back: a
    // compressed resource is mapped from a copy in memory, whose pages would
    // read back as zeros.
    MappedPieces(const QFileDevice &file, const uchar *base);

    // [start, end) of the mapping has been read and will not be needed soon.
    void done(qint64 start, qint64 end);
    // Gives back what is held.
    void flush();

private:
    void release(qint64 start, qint64 end);

    const uchar *m_base = nullptr;
    qint64 m_start = 0;
    qint64 m_end = 0;
};
