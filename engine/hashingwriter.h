#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <vector>

class QIODevice;
class QThread;

// Hashes a file's bytes with MD5 and writes them, on a thread of its own, so
// that the caller decodes the next block meanwhile. At most kBlocks blocks of
// kBlockSize bytes exist, whatever the size of the file.
class HashingWriter
{
public:
    static constexpr int kBlockSize = 128 * 1024;
    static constexpr int kBlocks = 3;

    struct Result
    {
        QByteArray md5Hex;   // lower case
        QString writeError;  // empty when every byte reached the device
    };

    HashingWriter();
    ~HashingWriter();
    HashingWriter(const HashingWriter &) = delete;
    HashingWriter &operator=(const HashingWriter &) = delete;

    // Starts a file whose bytes go to device, or nowhere when it is null.
    // device must stay valid until finish() returns.
    void begin(QIODevice *device);
    // A block of kBlockSize bytes to fill; waits while all are in flight.
    QByteArray takeBuffer();
    // Queues a filled block (its size says how much). False once a write of
    // the current file has failed: the rest need not be decoded.
    bool submit(QByteArray block);
    // Hands back a block that carries nothing.
    void recycle(QByteArray block);
    // Waits until the file's blocks are done.
    Result finish();

private:
    void work();
    bool waitForBlock(QByteArray *block);
    // The write error, if any.
    QString consume(const QByteArray &block);

    QMutex m_mutex;
    QWaitCondition m_blockQueued;
    QWaitCondition m_blockDone;
    std::deque<QByteArray> m_queued;
    std::vector<QByteArray> m_spare;
    int m_created = 0;
    bool m_busy = false;
    bool m_stopping = false;

    // Touched by the worker only while m_busy, by the caller only while idle;
    // m_writeError is set under m_mutex.
    QIODevice *m_device = nullptr;
    QCryptographicHash m_md5;
    QString m_writeError;

    std::unique_ptr<QThread> m_thread;
};
