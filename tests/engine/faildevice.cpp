/*
 * Injects read errors into a QBuffer over bytes it holds itself, by comparing the read position
 * with the failing range.
 */
#include "faildevice.h"

FailDevice::FailDevice(const QByteArray &data, qint64 badFrom, qint64 badTo, bool opens)
    : m_data(data)
    , m_badFrom(badFrom)
    , m_badTo(badTo)
    , m_opens(opens)
{
    setBuffer(&m_data);
}

bool FailDevice::open(OpenMode mode)
{
    // Unbuffered, so pos() in readData() is where the caller reads.
    return m_opens && QBuffer::open(mode | Unbuffered);
}

qint64 FailDevice::readData(char *data, qint64 maxSize)
{
    const qint64 from = pos();
    if (from >= m_badFrom && from < m_badTo) {
        setErrorString(QStringLiteral("injected read failure"));
        return -1;
    }
    // With m_badFrom 100, a read of 50 bytes at 80 gets 20; the next starts at 100 and fails.
    if (from < m_badFrom)
        maxSize = qMin(maxSize, m_badFrom - from);
    return QBuffer::readData(data, maxSize);
}
