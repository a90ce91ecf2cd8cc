#include "bundledfonts.h"
#include "guardrefusal.h"
#include "interactiveinstall.h"
#include "qttranslation.h"
#include "silentinstall.h"
#include "singleinstance.h"
#include "standarderror.h"
#include "threadheadroom.h"

#include "core/commandline.h"
#include "core/exitcode.h"
#include "core/installerinfo.h"
#include "core/log.h"
#include "engine/appnamefile.h"
#include "engine/payloadextractor.h"
#include "payloadresource.h"
#include "platform/arguments.h"
#include "platform/glintegration.h"
#include "platform/processresources.h"
#include "settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <memory>

namespace {

// Qt's own threads of the window: the X11 event reader and the D-Bus
// connection. Refused either, Qt waits for it for ever and no window comes.
constexpr int kWindowSystemThreads = 2;

std::unique_ptr<QApplication> createWindowApplication(int &argc, char *argv[])
{
    std::unique_ptr<QApplication> app;
    Platform::createWithoutGl([&] { app = std::make_unique<QApplication>(argc, argv); });
    loadBundledFonts();
    return app;
}

// The one-file release's launcher starts us from a private folder and hands
// over the name of the file the person started; nothing we start sees it.
void adoptLauncherFileName()
{
    const char *variable = "TARVIK_LAUNCHER_FILE";
    const QByteArray name = qgetenv(variable);
    qunsetenv(variable);
    setInstallerFileName(QFile::decodeName(name));
}

// A silent installation must also run where there is no display.
std::unique_ptr<QCoreApplication> createApplication(int &argc, char *argv[], bool silent)
{
    if (silent)
        return std::make_unique<QCoreApplication>(argc, argv);
    return createWindowApplication(argc, argv);
}

// Without the guard two installers could write the same folder at once.
int refuseWithoutGuard(const QString &reason, const InstallerInfo &info, bool silent)
{
    printFailureReason(reason);
    if (!silent)
        showGuardRefusal(QStringLiteral("%1安装程序").arg(info.displayName()), reason);
    return ExitCode::kGuardUnavailable;
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::surviveFileSizeLimit();
    adoptLauncherFileName();
    quietDebugTracesInRelease();
    initPayloadResource();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    InstallerInfo *info = InstallerInfo::instance();
    const QStringList arguments = Platform::commandLineArguments(argc, argv);
    const bool silent = arguments.contains(QStringLiteral("/VERYSILENT"));
    const QString threadRefusal = silent ? QString() : threadShortage(kWindowSystemThreads);
    if (!threadRefusal.isEmpty()) {
        printFailureReason(QStringLiteral("安装程序窗口无法打开：系统不允许再创建线程（%1）").arg(threadRefusal));
        return ExitCode::kInstallationFailed;
    }
    const auto app = createApplication(argc, argv, silent);
    installQtTranslation(*app);
    // Under that, the guard's folder and the install folder could not be
    // opened, and their failures would blame the folders.
    const QString shortage = PayloadExtractor::descriptorShortage();
    if (!shortage.isEmpty()) {
        printFailureReason(shortage);
        return ExitCode::kInstallationFailed;
    }
    SingleInstance guard(info->productGuid());
    if (guard.isRunning()) {
        if (!guard.unavailableReason().isEmpty())
            return refuseWithoutGuard(guard.unavailableReason(), *info, silent);
        // A later start only wakes the first; its own command line is not looked at.
        guard.sendMessage(QStringLiteral("raise_previous_window"), 5000);
        return ExitCode::kInstalled;
    }
    QCoreApplication::setApplicationName(QStringLiteral("TarVik"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Settings::applicationVersion));

    const StartOptions options =
        applyCommandLine(arguments, *info, Log::process(), Platform::undecodableArguments(argc, argv));
    if (!options.refusal.isEmpty()) {
        printFailureReason(options.refusal);
        return ExitCode::kDirectoryRefused;
    }
    if (options.silent)
        return runSilentInstall(options.start);
    return runInteractiveInstall(guard);
}
