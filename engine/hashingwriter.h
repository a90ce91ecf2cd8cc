#pragma once

#include "archive/boundedqueue.h"
#include "archive/workerthread.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <atomic>

class QIODevice;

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
        QByteArray md5Hex;  // lower case
        QString writeError; // empty when every byte reached the device
    };

    // Starts its thread; startDetail() says whether that failed.
    HashingWriter();
    ~HashingWriter();
    HashingWriter(const HashingWriter &) = delete;
    HashingWriter &operator=(const HashingWriter &) = delete;

    // Why the thread could not be started, for the log; empty when it runs.
    // Nothing may be handed over without it.
    QString startDetail() const;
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
    // A block to hash and write, or, when last, the file's end.
    struct Piece
    {
        QByteArray block;
        bool last = false;
    };

    void work();
    void consume(const QByteArray &block);

    BoundedQueue<Piece> m_filled{kBlocks + 1};
    BoundedQueue<QByteArray> m_spare{kBlocks};
    BoundedQueue<Result> m_results{1};
    bool m_fileOpen = false;
    std::atomic<bool> m_writeFailed{false};
    QString m_startDetail;

    // The worker's while a file is open; the caller's between files (the
    // queues order the two).
    QIODevice *m_device = nullptr;
    QCryptographicHash m_md5;
    QString m_writeError;

    WorkerThread m_thread; // last: starts once the rest is built
};
