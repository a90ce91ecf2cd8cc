#include "filesystem.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

mode_t creationMask()
{
    // umask can only be read by setting it; do it once, on first use.
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

} // namespace

bool replaceFile(const QString &source, const QString &target, QString *errorString)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

bool setEntryPermissions(const QString &path, quint32 unixMode)
{
    const mode_t bits = static_cast<mode_t>(unixMode) & 0777 & ~creationMask();
    return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
}

void releaseMappedPages(const uchar *data, qint64 size)
{
    static const quintptr pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr first = (quintptr(data) + pageSize - 1) & ~(pageSize - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(pageSize - 1);
    if (first < end)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

} // namespace Platform
