#include "installcheck.h"

#include "core/installerinfo.h"
#include "platform/directoryhandle.h"
#include "platform/processes.h"
#include "platform/systemfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace InstallCheck {

namespace {

bool isDesktop(const QString &absolutePath)
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    for (const QString &desktop : desktops) {
        // Compares whole paths as text, so a folder inside the desktop does not match, and
        // absolutePath must already be cleaned.
        if (QDir::cleanPath(desktop) == absolutePath)
            return true;
    }
    return false;
}

// Needed sizes round up and free ones down, so a shortage never reads as equal sizes.
QString sizeText(quint64 bytes, bool roundUp)
{
    const bool gigabytes = bytes >= 1024ull * 1024 * 1024;
    const double unit = gigabytes ? 1024.0 * 1024.0 * 1024.0 : 1024.0 * 1024.0;
    const double scale = gigabytes ? 100.0 : 10.0;
    const double scaled = double(bytes) / unit * scale;
    // One byte more than 1048576 scales to just over 10 tenths: rounded up it reads 1.1 MB,
    // rounded down 1.0 MB.
    const double rounded = (roundUp ? std::ceil(scaled) : std::floor(scaled)) / scale;
    return QStringLiteral("%1 %2").arg(rounded, 0, 'f', gigabytes ? 2 : 1).arg(gigabytes ? "GB" : "MB");
}

} // namespace

Directory classify(const QString &path)
{
    const QDir dir(path);
    // Relative paths are turned away before absolutePath() would resolve them against the current
    // directory.
    if (path.isEmpty() || dir.isRelative())
        return Directory::Relative;
    const QString absolute = QDir::cleanPath(dir.absolutePath());
    // The special places are tested before existence, so an existing desktop or system folder is
    // reported as what it is and not as Existing.
    if (QDir(absolute).isRoot())
        return Directory::Root;
    if (isDesktop(absolute))
        return Directory::Desktop;
    switch (Platform::folderRole(absolute)) {
    case Platform::FolderRole::System:
        return Directory::SystemFolder;
    case Platform::FolderRole::User:
        return Directory::UserFolder;
    case Platform::FolderRole::Ordinary:
        break;
    }
    const QFileInfo info(absolute);
    if (!info.exists())
        return Directory::Missing;
    return info.isDir() ? Directory::Existing : Directory::NotAFolder;
}

QString forbiddenFolderText(Directory kind, const QString &displayName)
{
    switch (kind) {
    case Directory::Root:
        return QStringLiteral("禁止将%1安装到根目录").arg(displayName);
    case Directory::Desktop:
        return QStringLiteral("禁止将%1安装到桌面").arg(displayName);
    case Directory::SystemFolder:
        return QStringLiteral("禁止将%1安装到系统文件夹").arg(displayName);
    case Directory::UserFolder:
        return QStringLiteral("禁止将%1安装到用户文件夹").arg(displayName);
    case Directory::Relative:
    case Directory::Existing:
    case Directory::NotAFolder:
    case Directory::Missing:
        break;
    }
    return QString();
}

bool create(const QString &path)
{
    // The installer decides the folders' mode, not the umask: root's install
    // directory must not be writable by others.
    return Platform::DirectoryHandle::create(QDir(path).absolutePath(), Platform::FileMode::Executable).isValid();
}

QString unusableFolderReason(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    QString error;
    if (Platform::DirectoryHandle::openUnshared(absolute, &error).isValid())
        return QString();
    return QStringLiteral("安装目录(%1)无法打开: %2").arg(QDir::toNativeSeparators(absolute), error);
}

bool anyRunning(const QStringList &names)
{
    for (const QString &name : names) {
        if (Platform::isProcessRunning(name))
            return true;
    }
    return false;
}

void killRunning(const QStringList &names)
{
    for (const QString &name : names)
        Platform::killProcesses(name);
}

QString failureQuestion(const QString &installPath)
{
    // Free space that cannot be told counts as not almost full, which leads to the general
    // question.
    return failureQuestion(isDiskAlmostFull(installPath.toStdWString()));
}

QString failureQuestion(bool diskAlmostFull)
{
    // Either way the buttons answer the same question.
    if (diskAlmostFull)
        return QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。\r\n是否重新选择安装路径？");
    return QStringLiteral("当前安装失败，是否重新选择路径安装？");
}

QString spaceShortage(quint64 needed, std::optional<quint64> available)
{
    // Unknown free space is not reported as a shortage, and an exact fit is enough.
    if (!available || *available >= needed)
        return QString();
    // Each size picks its own unit: 1073741824 bytes needed with 1073741823 free reads as 1.00 GB
    // against 1023.9 MB.
    return QStringLiteral("磁盘空间不足：需要%1，可用%2").arg(sizeText(needed, true), sizeText(*available, false));
}

} // namespace InstallCheck
