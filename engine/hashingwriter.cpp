#include "hashingwriter.h"

#include "platform/directoryhandle.h"

#include <QIODevice>
#include <QMutexLocker>
#include <QThread>

HashingWriter::HashingWriter()
    : m_md5(QCryptographicHash::Md5)
    , m_thread(QThread::create([this] { work(); }))
{
    m_thread->start();
}

HashingWriter::~HashingWriter()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_blockQueued.wakeAll();
    }
    m_thread->wait();
}

void HashingWriter::begin(QIODevice *device)
{
    finish();
    QMutexLocker lock(&m_mutex);
    m_device = device;
    m_md5.reset();
    m_writeError.clear();
}

QByteArray HashingWriter::takeBuffer()
{
    QMutexLocker lock(&m_mutex);
    while (m_spare.empty() && m_created == kBlocks)
        m_blockDone.wait(&m_mutex);
    QByteArray block;
    if (m_spare.empty()) {
        ++m_created;
    } else {
        block = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // A recycled block keeps its capacity: no allocation after the first few.
    block.resize(kBlockSize);
    return block;
}

bool HashingWriter::submit(QByteArray block)
{
    QMutexLocker lock(&m_mutex);
    m_queued.push_back(std::move(block));
    m_blockQueued.wakeOne();
    return m_writeError.isEmpty();
}

void HashingWriter::recycle(QByteArray block)
{
    QMutexLocker lock(&m_mutex);
    m_spare.push_back(std::move(block));
    m_blockDone.wakeAll();
}

HashingWriter::Result HashingWriter::finish()
{
    QMutexLocker lock(&m_mutex);
    while (m_busy || !m_queued.empty())
        m_blockDone.wait(&m_mutex);
    return {m_md5.result().toHex(), m_writeError};
}

void HashingWriter::work()
{
    QByteArray block;
    while (waitForBlock(&block)) {
        const QString error = consume(block);
        QMutexLocker lock(&m_mutex);
        if (!error.isEmpty())
            m_writeError = error;
        m_spare.push_back(std::move(block));
        m_busy = false;
        m_blockDone.wakeAll();
    }
}

bool HashingWriter::waitForBlock(QByteArray *block)
{
    QMutexLocker lock(&m_mutex);
    while (m_queued.empty() && !m_stopping)
        m_blockQueued.wait(&m_mutex);
    if (m_queued.empty())
        return false;
    *block = std::move(m_queued.front());
    m_queued.pop_front();
    m_busy = true;
    return true;
}

QString HashingWriter::consume(const QByteArray &block)
{
    m_md5.addData(block);
    if (!m_device || !m_writeError.isEmpty())
        return QString();
    QString error;
    Platform::writeAll(m_device, block.constData(), block.size(), &error);
    return error;
}
