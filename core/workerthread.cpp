#include "workerthread.h"

#include <system_error>

WorkerThread::~WorkerThread()
{
    join();
}

bool WorkerThread::start(std::function<void()> work, QString *error)
{
    join();
    try {
        m_thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error &refused) {
        *error = QStringLiteral("thread could not be started: %1").arg(QString::fromLocal8Bit(refused.what()));
        return false;
    }
}

void WorkerThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
