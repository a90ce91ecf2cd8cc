/*
 * Pulls the current entry's bytes from a ByteSource, takes their MD5 and, if given a device,
 * writes them there. Entries stated to be smaller than one block are gathered in memory and
 * handled on the calling thread; larger ones, and those with a negative size, go block by block
 * through the HashingWriter's thread. Both paths fill the same Decoded, where complete speaks of
 * the decoding and hashed.writeError of the output.
 */
#include "archivedecoder.h"

#include "platform/directoryhandle.h"

ArchiveDecoder::ArchiveDecoder(QIODevice *device)
    : m_reader(device)
{
}

ArchiveReader &ArchiveDecoder::reader()
{
    return m_reader;
}

void ArchiveDecoder::setSource(ByteSource *source)
{
    m_source = source ? source : &m_reader;
}

ArchiveDecoder::Decoded ArchiveDecoder::decode(QIODevice *output, qint64 size, const std::atomic<bool> *cancelled)
{
    return size >= 0 && size < HashingWriter::kBlockSize ? decodeHere(output, cancelled)
                                                         : decodeHandingOver(output, cancelled);
}

ArchiveDecoder::Decoded ArchiveDecoder::decodeHere(QIODevice *output, const std::atomic<bool> *cancelled)
{
    // The stated size is a hint only: the buffer grows for whatever comes.
    Decoded decoded;
    m_small.resize(HashingWriter::kBlockSize);
    for (;;) {
        // A full buffer is doubled before the read, 131072 bytes to 262144 the first time.
        // Otherwise the read would ask for zero bytes, and its 0 would pass for the end of the
        // entry.
        if (decoded.size == m_small.size())
            m_small.resize(m_small.size() * 2);
        const qint64 count = m_source->read(m_small.data() + decoded.size, m_small.size() - decoded.size);
        if (count < 0 || (cancelled && *cancelled)) {
            if (count < 0)
                decoded.detail = m_source->errorString();
            return decoded;
        }
        if (count == 0)
            break;
        decoded.size += count;
    }
    decoded.complete = true;
    const QByteArray bytes = QByteArray::fromRawData(m_small.constData(), int(decoded.size));
    decoded.hashed.md5Hex = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    if (output)
        Platform::writeAll(output, bytes.constData(), bytes.size(), &decoded.hashed.writeError);
    return decoded;
}

ArchiveDecoder::Decoded ArchiveDecoder::decodeHandingOver(QIODevice *output, const std::atomic<bool> *cancelled)
{
    Decoded decoded;
    // Without the writer's thread nothing can be handed over: the entry fails.
    decoded.detail = m_writer.startDetail();
    if (!decoded.detail.isEmpty())
        return decoded;
    m_writer.begin(output);
    for (;;) {
        QByteArray block = m_writer.takeBuffer();
        const qint64 count = m_source->read(block.data(), block.size());
        if (count <= 0 || (cancelled && *cancelled)) {
            if (count < 0)
                decoded.detail = m_source->errorString();
            // The unused block goes back because only kBlocks of them circulate: each one lost
            // would leave fewer for later entries, until takeBuffer() waits for good.
            m_writer.recycle(std::move(block));
            decoded.complete = count == 0;
            decoded.hashed = m_writer.finish();
            return decoded;
        }
        block.resize(int(count));
        decoded.size += count;
        // After a failed write the rest need not be decoded.
        if (!m_writer.submit(std::move(block))) {
            // Decoding itself did not fail here; the caller learns of the failed write from
            // hashed.writeError.
            decoded.complete = true;
            decoded.hashed = m_writer.finish();
            return decoded;
        }
    }
}
