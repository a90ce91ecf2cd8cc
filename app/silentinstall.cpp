#include "silentinstall.h"
#include "standarderror.h"

#include "engine/installcheck.h"
#include "engine/installflow.h"
#include "core/exitcode.h"
#include "core/installerinfo.h"
#include "core/log.h"

#include <QDir>

namespace {

void log(int line, const QString &message)
{
    // The silent road is part of main, and its lines say so.
    Log::process().write(__FILE__, line, "main", message);
}

void reportFailure(int line, const QString &text)
{
    log(line, text);
    printFailureReason(text);
}

// No event loop runs meanwhile: the flow reports through direct calls.
bool installInForeground(InstallFlow &flow, const QString &directory)
{
    bool failed = false;
    QObject::connect(
        &flow, &InstallFlow::failed, &flow,
        [&failed](const QString &text) {
            reportFailure(__LINE__, text);
            failed = true;
        },
        Qt::DirectConnection);
    log(__LINE__, QStringLiteral("静默安装开始"));
    // The silent road offers no start with the system.
    flow.install(InstallRequest{directory, false});
    flow.wait();
    log(__LINE__, QStringLiteral("静默安装完成"));
    return !failed;
}

// The folders the window refuses are refused here too: uninstalling deletes
// everything in the install directory.
QString forbiddenFolderReason(const InstallerInfo &info)
{
    const QString absolute = QDir(info.installPath()).absolutePath();
    const QString text = InstallCheck::forbiddenFolderText(InstallFlow::examine(absolute), info.displayName());
    return text.isEmpty() ? text : QStringLiteral("%1（%2）").arg(text, QDir::toNativeSeparators(absolute));
}

} // namespace

int runSilentInstall(bool startAfterwards)
{
    InstallerInfo &info = *InstallerInfo::instance();
    const QString forbidden = info.installPath().isEmpty() ? QString() : forbiddenFolderReason(info);
    if (!forbidden.isEmpty()) {
        reportFailure(__LINE__, forbidden);
        return ExitCode::kDirectoryRefused;
    }
    if (info.installPath().isEmpty() || !InstallFlow::createFolder(info.installPath())) {
        reportFailure(__LINE__,
                      QStringLiteral("创建文件夹失败（%1）").arg(QDir::toNativeSeparators(info.installPath())));
        return ExitCode::kDirectoryRefused;
    }
    // Refused before the worker starts, so that nothing at all is written.
    const QString unusable = InstallCheck::unusableFolderReason(info.installPath());
    if (!unusable.isEmpty()) {
        reportFailure(__LINE__, unusable);
        return ExitCode::kDirectoryRefused;
    }
    InstallFlow flow(info);
    if (!installInForeground(flow, info.installPath()))
        return ExitCode::kInstallationFailed;
    if (startAfterwards)
        log(__LINE__, flow.startApplication() ? QStringLiteral("启动成功") : QStringLiteral("启动失败"));
    return ExitCode::kInstalled;
}
