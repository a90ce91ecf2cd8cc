#pragma once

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
