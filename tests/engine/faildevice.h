#pragma once

#include <QBuffer>

// A device over bytes in memory that fails on purpose: it refuses to open, or
// every read that starts inside [badFrom, badTo) fails, and reads that would
// cross into that range stop short of it.
class FailDevice : public QBuffer
{
public:
    FailDevice(const QByteArray &data, qint64 badFrom, qint64 badTo, bool opens = true);

    bool open(OpenMode mode) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_badFrom;
    qint64 m_badTo;
    bool m_opens;
};
