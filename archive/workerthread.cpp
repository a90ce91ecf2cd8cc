#include "workerthread.h"

#include "cputally.h"

#include "platform/processresources.h"

#include <system_error>

WorkerThread::~WorkerThread()
{
    join();
}

bool WorkerThread::start(std::function<void()> work, QString *error)
{
    join();
    try {
        m_thread = std::thread([folder = CpuTally::currentFolder(), work = std::move(work)] {
            CpuTally::setCurrentFolder(folder);
            work();
            CpuTally::add(CpuTally::Kind::Thread, Platform::threadCpuMicroseconds());
        });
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
