#pragma once

#include <QtGlobal>

// Gives the pages of a read-only mapping back once they have been read, a
// megabyte at a time, so that reading an embedded archive does not add
// its size to the resident memory. Pieces read one after another are given
// back together; a jump starts a new run.
class MappedPieces
{
public:
    // base: the mapping, or null for none (then nothing is done).
    explicit MappedPieces(const uchar *base = nullptr);

    // [start, end) of the mapping has been read and will not be needed soon.
    void done(qint64 start, qint64 end);
    // Gives back what is held.
    void flush();

private:
    void release(qint64 start, qint64 end);

    const uchar *m_base;
    qint64 m_start = 0;
    qint64 m_end = 0;
};
