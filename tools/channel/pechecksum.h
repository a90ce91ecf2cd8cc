#pragma once

#include <QByteArray>

#include <optional>

// The checksum field of a PE optional header, over the whole file as it is
// fed in order; the field's own four bytes must be fed as zeros.
class PeChecksum
{
public:
    void add(const QByteArray &bytes);
    quint32 value() const;

private:
    void addWord(quint16 word);

    quint32 m_sum = 0;
    quint32 m_length = 0;
    std::optional<quint8> m_pendingByte; // the low half of a word split between two calls
};
