#pragma once

#include <QString>

#include <functional>
#include <thread>

// A thread that runs one function to its end. Starting one can fail (a
// process limit): start() then says why and nothing runs, where a bare
// std::thread would end the process. It works for the folder its starter
// works for, and its processor time goes to the CpuTally.
class WorkerThread
{
public:
    WorkerThread() = default;
    // Waits for the function to end.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Runs work on a new thread. False when none could be started, with
    // the detail for the log in *error.
    bool start(std::function<void()> work, QString *error);
    // Waits for the function to end; returns at once when none runs.
    void join();

private:
    std::thread m_thread;
};
