/*
 * Reads bytes, numbers, bit lists and checksums in turn from memory that the caller owns and must
 * keep alive. Each reader compares what it needs with remaining() before touching the data, so
 * m_at never passes m_size. A read that fails may already have consumed part of its item, so the
 * position is of no use afterwards.
 */
#include "bytecursor.h"

#include <QtEndian>

namespace {

quint64 bitBytes(quint64 count)
{
    // 9 items take 2 bytes. Adding 7 before dividing would wrap for counts near the top of the
    // range.
    return count / 8 + (count % 8 != 0);
}

} // namespace

ByteCursor::ByteCursor(const char *data, quint64 size)
    : m_data(data)
    , m_size(size)
{
}

bool ByteCursor::byte(quint8 *value)
{
    if (m_at >= m_size)
        return false;
    *value = quint8(m_data[m_at++]);
    return true;
}

bool ByteCursor::number(quint64 *value)
{
    // The bytes 81 02 give 258: the top bit asks for one more byte, 2, and the lowest bit of 81
    // lands above it as 1 << 8. A first byte of FF takes eight more and adds nothing itself.
    quint8 first = 0;
    if (!byte(&first))
        return false;
    quint64 result = 0;
    quint8 mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
        if (!(first & mask)) {
            *value = result | (quint64(first & (mask - 1)) << (8 * i));
            return true;
        }
        quint8 next = 0;
        if (!byte(&next))
            return false;
        result |= quint64(next) << (8 * i);
    }
    *value = result;
    return true;
}

bool ByteCursor::count(quint64 *value, quint64 bytesEach)
{
    // Dividing the bytes left, not multiplying the count, rules out an overflow.
    return number(value) && *value <= remaining() / bytesEach;
}

bool ByteCursor::uint32(quint32 *value)
{
    if (remaining() < 4)
        return false;
    *value = qFromLittleEndian<quint32>(here());
    m_at += 4;
    return true;
}

bool ByteCursor::skip(quint64 size)
{
    if (size > remaining())
        return false;
    m_at += size;
    return true;
}

bool ByteCursor::take(quint64 size, ByteCursor *part)
{
    if (size > remaining())
        return false;
    *part = ByteCursor(here(), size);
    m_at += size;
    return true;
}

bool ByteCursor::expect(quint8 id)
{
    quint8 value = 0;
    return byte(&value) && value == id;
}

bool ByteCursor::bits(quint64 count, std::vector<bool> *values)
{
    const quint64 size = bitBytes(count);
    // Checked before the list is allocated, which limits it to eight items a byte left.
    if (size > remaining())
        return false;
    values->assign(std::size_t(count), false);
    for (quint64 i = 0; i < count; ++i)
        (*values)[std::size_t(i)] = quint8(here()[i / 8]) & (0x80 >> (i % 8));
    return skip(size);
}

bool ByteCursor::digests(quint64 count, std::vector<bool> *defined, std::vector<quint32> *crcs)
{
    quint8 allDefined = 0;
    if (!byte(&allDefined))
        return false;
    if (allDefined)
        defined->assign(std::size_t(count), true);
    else if (!bits(count, defined))
        return false;
    crcs->assign(std::size_t(count), 0);
    for (quint64 i = 0; i < count; ++i) {
        if ((*defined)[std::size_t(i)] && !uint32(&(*crcs)[std::size_t(i)]))
            return false;
    }
    return true;
}

bool ByteCursor::skipDigests(quint64 count)
{
    quint8 allDefined = 0;
    if (!byte(&allDefined))
        return false;
    quint64 defined = count;
    if (!allDefined) {
        const quint64 size = bitBytes(count);
        if (size > remaining())
            return false;
        // Only items whose bit is set have a CRC: for 10 items the bytes A0 00 mark two, so 8
        // bytes of CRCs follow.
        defined = 0;
        for (quint64 i = 0; i < count; ++i)
            defined += (quint8(here()[i / 8]) >> (7 - i % 8)) & 1;
        skip(size);
    }
    return defined <= remaining() / 4 && skip(defined * 4);
}
