#include "pechecksum.h"

void PeChecksum::add(const QByteArray &bytes)
{
    m_length += quint32(bytes.size());
    int i = 0;
    if (m_pendingByte && !bytes.isEmpty()) {
        addWord(quint16(*m_pendingByte | quint8(bytes.at(0)) << 8));
        m_pendingByte.reset();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        addWord(quint16(quint8(bytes.at(i)) | quint8(bytes.at(i + 1)) << 8));
    if (i < bytes.size())
        m_pendingByte = quint8(bytes.at(i));
}

quint32 PeChecksum::value() const
{
    PeChecksum last = *this;
    // An odd file ends with half a word, padded with zero.
    if (last.m_pendingByte)
        last.addWord(*last.m_pendingByte);
    return last.m_sum + m_length;
}

void PeChecksum::addWord(quint16 word)
{
    m_sum += word;
    m_sum = (m_sum & 0xffff) + (m_sum >> 16);
}
