/*
 * Writes the sample tree to disk so that repeated runs give the same content, modes and times.
 * Each file is built from 4 KiB blocks of either words or random bytes, all drawn from one
 * generator seeded with the file's relative path. Callers empty the root with reset, add entries
 * in any order, and call finish once at the end to even out directory modes and timestamps.
 * Failing steps store a message through fail and return false.
 */
#include "sampletree.h"

#include "random.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Must stay a multiple of 8, since binaryBlock fills it in 8-byte steps.
constexpr int kBlockSize = 4096;
// 2024-01-01 00:00:00 UTC.
constexpr time_t kFixedTime = 1704067200;

// Mode 0644; with the execute bits below it becomes 0755.
const QFileDevice::Permissions kReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                           | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const QFileDevice::Permissions kExecutable =
    kReadable | QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;

QByteArray textBlock(Random &random)
{
    static const char *const words[] = {
        "electron", "zelto",  "accelerator", "network", "route",   "node",   "latency",  "packet", "server",  "client",
        "window",   "render", "process",     "module",  "require", "export", "function", "return", "const",   "let",
        "async",    "await",  "promise",     "buffer",  "stream",  "socket", "config",   "update", "install", "launch",
        "session",  "token",  "加速",        "线路",    "节点",    "延迟",   "服务器",   "客户端", "设置",    "更新",
    };
    QByteArray block;
    // The last word can start at byte 4095 and add at most 11 bytes and a separator, giving 4107,
    // so 16 spare bytes avoid a reallocation.
    block.reserve(kBlockSize + 16);
    while (block.size() < kBlockSize) {
        block += words[random.next() % (sizeof words / sizeof *words)];
        block += random.next() % 9 == 0 ? '\n' : ' ';
    }
    block.truncate(kBlockSize);
    return block;
}

QByteArray binaryBlock(Random &random)
{
    // Left uninitialised because the loop overwrites all 4096 bytes.
    QByteArray block(kBlockSize, Qt::Uninitialized);
    for (int i = 0; i < kBlockSize; i += 8) {
        const quint64 value = random.next();
        memcpy(block.data() + i, &value, 8);
    }
    return block;
}

bool setFixedTime(const QString &path)
{
    const timespec times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

SampleTree::SampleTree(const QString &root)
    : m_root(root)
{
}

bool SampleTree::reset()
{
    // mkpath(".") creates the root itself, including missing parents.
    if ((m_root.exists() && !m_root.removeRecursively()) || !m_root.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot empty"), m_root.path());
    return true;
}

bool SampleTree::addDir(const QString &path)
{
    if (!m_root.mkpath(path))
        return fail(QStringLiteral("cannot create"), m_root.filePath(path));
    return true;
}

bool SampleTree::addFile(const QString &path, qint64 size, int binaryPercent)
{
    // makeParent has already recorded the error.
    if (!makeParent(path))
        return false;
    QFile file(m_root.filePath(path));
    // The explicit mode makes the result independent of the umask.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kReadable))
        return fail(QStringLiteral("cannot create"), file.fileName());
    Random random(path.toUtf8());
    // Whole blocks are generated but the last is cut on writing: 5000 bytes are written as 4096
    // and 904. Size 0 skips the loop.
    for (qint64 written = 0; written < size; written += kBlockSize) {
        const QByteArray block = random.between(1, 100) <= binaryPercent ? binaryBlock(random) : textBlock(random);
        if (file.write(block.constData(), qMin<qint64>(kBlockSize, size - written)) < 0)
            return fail(QStringLiteral("cannot write"), file.fileName());
    }
    return true;
}

bool SampleTree::addProgram(const QString &path, const QString &source)
{
    const QString target = m_root.filePath(path);
    // QFile::copy refuses to overwrite, so a path can be added only once after reset.
    if (!makeParent(path) || !QFile::copy(source, target) || !QFile::setPermissions(target, kExecutable))
        return fail(QStringLiteral("cannot copy ") + source + QStringLiteral(" to"), target);
    return true;
}

bool SampleTree::finish()
{
    // Hidden is needed to reach .npmignore and .bin.
    QDirIterator it(m_root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // mkpath leaves the modes of new parents to the umask.
        if (it.fileInfo().isDir() && !QFile::setPermissions(path, kExecutable))
            return fail(QStringLiteral("cannot set the mode of"), path);
        if (!setFixedTime(path))
            return fail(QStringLiteral("cannot set the time of"), path);
    }
    return true;
}

bool SampleTree::makeParent(const QString &path)
{
    // A name without a directory, such as "version", yields ".", which reset has already created.
    const QString parent = QFileInfo(path).path();
    return parent == QLatin1String(".") || addDir(parent);
}

bool SampleTree::fail(const QString &what, const QString &path)
{
    // Returns false so that callers can report and leave in one statement.
    m_error = what + QLatin1Char(' ') + path;
    return false;
}
