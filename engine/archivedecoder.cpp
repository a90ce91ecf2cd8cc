#include "archivedecoder.h"

#include <QDebug>

ArchiveDecoder::ArchiveDecoder(QIODevice *device)
    : m_reader(device)
{
}

ArchiveReader &ArchiveDecoder::reader()
{
    return m_reader;
}

ArchiveDecoder::Decoded ArchiveDecoder::decode(QIODevice *output, const std::atomic<bool> *cancelled)
{
    Decoded decoded;
    m_writer.begin(output);
    for (;;) {
        QByteArray block = m_writer.takeBuffer();
        const qint64 count = m_reader.read(block.data(), block.size());
        if (count <= 0 || (cancelled && *cancelled)) {
            if (count < 0)
                qDebug() << "decoding failed:" << m_reader.errorString();
            m_writer.recycle(std::move(block));
            decoded.readable = count == 0;
            decoded.hashed = m_writer.finish();
            return decoded;
        }
        block.resize(int(count));
        decoded.size += count;
        // After a failed write the rest need not be decoded.
        if (!m_writer.submit(std::move(block))) {
            decoded.readable = true;
            decoded.hashed = m_writer.finish();
            return decoded;
        }
    }
}
