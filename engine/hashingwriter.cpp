/*
 * Sends blocks round between two threads: the caller takes a spare one, fills it and submits it;
 * the worker hashes it, writes it and puts it back among the spares. An end marker queued behind a
 * file's blocks makes the worker publish the result that finish() waits for. Closing the filled
 * queue ends the worker.
 */
#include "hashingwriter.h"

#include "platform/directoryhandle.h"

#include <QIODevice>

HashingWriter::HashingWriter()
    : m_md5(QCryptographicHash::Md5)
{
    // Allocated on first use: a decoder of small files never needs them.
    for (int i = 0; i < kBlocks; ++i)
        m_spare.push(QByteArray());
    m_thread.start([this] { work(); }, &m_startDetail);
}

HashingWriter::~HashingWriter()
{
    m_filled.close();
    m_thread.join();
}

QString HashingWriter::startDetail() const
{
    return m_startDetail;
}

void HashingWriter::begin(QIODevice *device)
{
    // Ends a file that is still open, so the worker is done with the fields reset below.
    finish();
    m_device = device;
    m_md5.reset();
    m_writeError.clear();
    m_writeFailed = false;
    m_fileOpen = true;
}

QByteArray HashingWriter::takeBuffer()
{
    QByteArray block = m_spare.take().value_or(QByteArray());
    // A recycled block keeps its capacity: no allocation after the first few.
    block.resize(kBlockSize);
    return block;
}

bool HashingWriter::submit(QByteArray block)
{
    m_filled.push({std::move(block), false});
    // A false may stem from an earlier block, since this one has only been queued.
    return !m_writeFailed;
}

void HashingWriter::recycle(QByteArray block)
{
    m_spare.push(std::move(block));
}

HashingWriter::Result HashingWriter::finish()
{
    if (!m_fileOpen)
        return Result();
    m_fileOpen = false;
    m_filled.push({QByteArray(), true});
    return m_results.take().value_or(Result());
}

void HashingWriter::work()
{
    while (std::optional<Piece> piece = m_filled.take()) {
        if (piece->last) {
            m_results.push({m_md5.result().toHex(), m_writeError});
            continue;
        }
        consume(piece->block);
        m_spare.push(std::move(piece->block));
    }
}

void HashingWriter::consume(const QByteArray &block)
{
    m_md5.addData(block);
    // After a failed write the hashing goes on but nothing more is written, and the first error is
    // kept.
    if (!m_device || !m_writeError.isEmpty())
        return;
    if (!Platform::writeAll(m_device, block.constData(), block.size(), &m_writeError))
        m_writeFailed = true;
}
