#pragma once

#include <QProcess>

#include <sys/resource.h>

// Limits the size of files this process writes, for as long as it lives: a
// write across the limit is cut short, the next one fails with EFBIG (the
// signal the kernel would send is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// A child process with a file size limit and the system's default answer to
// a write across it (a signal that ends a program that does not expect it),
// whatever this process does with that signal: what a person's "ulimit -f"
// gives the installer.
class FileSizeLimitedProcess : public QProcess
{
public:
    explicit FileSizeLimitedProcess(rlim_t bytes);

protected:
    void setupChildProcess() override;

private:
    rlim_t m_bytes;
};
