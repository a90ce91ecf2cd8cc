#pragma once

#include <QtGlobal>

#include <vector>

// Reads a 7z header's items in order; every read checks the bytes left
// first.
class ByteCursor
{
public:
    ByteCursor(const char *data, quint64 size);

    quint64 remaining() const { return m_size - m_at; }
    const char *here() const { return m_data + m_at; }

    bool byte(quint8 *value);
    // 7z's numbers: the leading one bits of the first byte tell how many
    // little-endian bytes follow; the rest of it is the highest part.
    bool number(quint64 *value);
    // A number of items that each take at least bytesEach of what is left.
    bool count(quint64 *value, quint64 bytesEach);
    bool uint32(quint32 *value);
    bool skip(quint64 size);
    // The next size bytes as a cursor of their own.
    bool take(quint64 size, ByteCursor *part);
    // The next byte, which must be id.
    bool expect(quint8 id);
    // Bits, highest first in each byte, for count items.
    bool bits(quint64 count, std::vector<bool> *values);
    // CRCs of count items, some perhaps missing.
    bool digests(quint64 count, std::vector<bool> *defined, std::vector<quint32> *crcs);
    // Passes the CRCs of count items, keeping none.
    bool skipDigests(quint64 count);

private:
    const char *m_data;
    quint64 m_size;
    quint64 m_at = 0;
};
