#include "installcheck.h"

#include "core/installerinfo.h"
#include "platform/directoryhandle.h"
#include "platform/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

namespace InstallCheck {

namespace {

bool isDesktop(const QString &absolutePath)
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    for (const QString &desktop : desktops) {
        if (QDir::cleanPath(desktop) == absolutePath)
            return true;
    }
    return false;
}

} // namespace

Directory classify(const QString &path)
{
    const QDir dir(path);
    if (path.isEmpty() || dir.isRelative())
        return Directory::Relative;
    const QString absolute = QDir::cleanPath(dir.absolutePath());
    if (QDir(absolute).isRoot())
        return Directory::Root;
    if (isDesktop(absolute))
        return Directory::Desktop;
    return QFileInfo::exists(absolute) ? Directory::Existing : Directory::Missing;
}

bool create(const QString &path)
{
    // The installer decides the folders' mode, not the umask: root's install
    // directory must not be writable by others.
    return Platform::DirectoryHandle::create(QDir(path).absolutePath(), 0755).isValid();
}

bool anyRunning(const QStringList &names)
{
    for (const QString &name : names) {
        if (Platform::isProcessRunning(name))
            return true;
    }
    return false;
}

bool endRunning(const QStringList &names, int limitMs, const std::function<void()> &idle)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        for (const QString &name : names)
            Platform::killProcesses(name);
        if (idle)
            idle();
        if (!anyRunning(names))
            return true;
    } while (elapsed.elapsed() <= limitMs);
    return false;
}

QString failureQuestion(const QString &installPath)
{
    if (isDiskAlmostFull(installPath.toStdWString()))
        return QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。");
    return QStringLiteral("当前安装失败，是否重新选择路径安装？");
}

} // namespace InstallCheck
