#include "lzma2folder.h"

#include "sevenzipmethod.h"

#include <cstring>

std::unique_ptr<Lzma2Folder> Lzma2Folder::open(const QString &archivePath, const SevenZipFolder &folder,
                                               const BlockShare &share)
{
    if (folder.coders.size() != 1 || folder.packed.size() != 1 || !folder.bindPairs.isEmpty())
        return nullptr;
    const SevenZipFolder::Coder &coder = folder.coders.first();
    if (coder.method != SevenZipMethod::kLzma2 || coder.inStreams != 1 || coder.outStreams != 1)
        return nullptr;
    std::unique_ptr<Lzma2Blocks> blocks = Lzma2Blocks::open(archivePath, folder, 0, share);
    return blocks ? std::make_unique<Lzma2Folder>(std::move(blocks)) : nullptr;
}

Lzma2Folder::Lzma2Folder(std::unique_ptr<Lzma2Blocks> blocks)
    : m_blocks(std::move(blocks))
{
}

void Lzma2Folder::startFile(qint64 size)
{
    m_fileLeft = size;
}

qint64 Lzma2Folder::read(char *data, qint64 size)
{
    if (m_failed)
        return -1;
    size = qMin(size, m_fileLeft);
    qint64 done = 0;
    // With 10 bytes left in the block and 30 wanted, this copies 10, fetches a block and copies 20
    // from it.
    while (done < size) {
        if (m_at == m_block.size() && !nextBlock())
            return -1;
        const int count = int(qMin(size - done, qint64(m_block.size() - m_at)));
        std::memcpy(data + done, m_block.constData() + m_at, std::size_t(count));
        m_at += count;
        done += count;
    }
    m_fileLeft -= done;
    return done;
}

QString Lzma2Folder::errorString() const
{
    return m_error;
}

bool Lzma2Folder::nextBlock()
{
    m_at = 0;
    if (m_blocks->next(&m_block))
        return true;
    // No block and no error means the stream ended while a file still wanted bytes.
    const QString error = m_blocks->error();
    fail(error.isEmpty() ? QStringLiteral("files larger than their folder") : error);
    return false;
}

qint64 Lzma2Folder::fail(const QString &error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
    return -1;
}
