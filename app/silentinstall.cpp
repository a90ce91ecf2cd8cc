#include "silentinstall.h"
#include "standarderror.h"

#include "engine/installcheck.h"
#include "engine/qinstlthread.h"
#include "core/exitcode.h"
#include "core/installerinfo.h"
#include "core/log.h"

#include <QDir>
#include <QProcess>

namespace {

void log(int line, const QString &message)
{
    // The silent road is part of main, and its lines say so.
    Log::process().write(__FILE__, line, "main", message);
}

// No event loop runs meanwhile: the worker reports through direct calls.
bool installInForeground(InstallerInfo &info)
{
    QInstlThread worker(info);
    bool failed = false;
    QObject::connect(
        &worker, &QInstlThread::errorInstlNotify, &worker,
        [](const QString &text) {
            log(__LINE__, text);
            printFailureReason(text);
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &QInstlThread::instlFailed, &worker, [&failed] { failed = true; }, Qt::DirectConnection);
    log(__LINE__, QStringLiteral("静默安装开始"));
    // The silent road offers no start with the system.
    worker.start(InstallRequest{info.installPath(), false});
    worker.wait();
    log(__LINE__, QStringLiteral("静默安装完成"));
    return !failed;
}

// The folders the window refuses are refused here too: uninstalling deletes
// everything in the install directory.
QString forbiddenFolderReason(const InstallerInfo &info)
{
    const QString absolute = QDir(info.installPath()).absolutePath();
    const QString text = InstallCheck::forbiddenFolderText(InstallCheck::classify(absolute), info.displayName());
    return text.isEmpty() ? text : QStringLiteral("%1（%2）").arg(text, QDir::toNativeSeparators(absolute));
}

void startApplication(InstallerInfo &info)
{
    const QString program = QDir::toNativeSeparators(info.installPath() + QLatin1Char('/') + info.launchExeName());
    // The application inherits its working directory from the installer.
    QDir::setCurrent(info.installPath());
    const bool started = QProcess::startDetached(program, {QStringLiteral("-installstart")});
    log(__LINE__, started ? QStringLiteral("启动成功") : QStringLiteral("启动失败"));
}

} // namespace

int runSilentInstall(bool startAfterwards)
{
    InstallerInfo &info = *InstallerInfo::instance();
    const QString forbidden = info.installPath().isEmpty() ? QString() : forbiddenFolderReason(info);
    if (!forbidden.isEmpty()) {
        log(__LINE__, forbidden);
        printFailureReason(forbidden);
        return ExitCode::kDirectoryRefused;
    }
    if (info.installPath().isEmpty() || !InstallCheck::create(info.installPath())) {
        const QString reason = QStringLiteral("创建文件夹失败（%1）").arg(info.installPath());
        log(__LINE__, reason);
        printFailureReason(reason);
        return ExitCode::kDirectoryRefused;
    }
    // Refused before the worker starts, so that nothing at all is written.
    const QString unusable = InstallCheck::unusableFolderReason(info.installPath());
    if (!unusable.isEmpty()) {
        log(__LINE__, unusable);
        printFailureReason(unusable);
        return ExitCode::kDirectoryRefused;
    }
    // Resolved once: the current directory changes during the installation,
    // and the start afterwards must find the same folder.
    info.setInstallPath(QDir(info.installPath()).absolutePath());
    if (!installInForeground(info))
        return ExitCode::kInstallationFailed;
    if (startAfterwards)
        startApplication(info);
    return ExitCode::kInstalled;
}
