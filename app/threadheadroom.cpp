#include "threadheadroom.h"

#include "archive/workerthread.h"

#include <QSemaphore>

#include <memory>
#include <vector>

QString threadShortage(int count)
{
    // Each holds its place until all have started: the limit counts threads
    // that run at the same time.
    QSemaphore release;
    QString refusal;
    {
        std::vector<std::unique_ptr<WorkerThread>> threads;
        while (int(threads.size()) < count && refusal.isEmpty()) {
            threads.push_back(std::make_unique<WorkerThread>());
            threads.back()->start([&release] { release.acquire(); }, &refusal);
        }
        release.release(count);
    }
    return refusal;
}
