#include "interactiveinstall.h"
#include "qttranslation.h"
#include "silentinstall.h"
#include "singleinstance.h"
#include "standarderror.h"

#include "core/commandline.h"
#include "core/installerinfo.h"
#include "payloadresource.h"
#include "platform/arguments.h"
#include "settings.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

namespace {

// A silent installation must also run where there is no display.
std::unique_ptr<QCoreApplication> createApplication(int &argc, char *argv[], bool silent)
{
    if (silent)
        return std::make_unique<QCoreApplication>(argc, argv);
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    quietDebugTracesInRelease();
    initPayloadResource();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    InstallerInfo *info = InstallerInfo::instance();
    const QStringList arguments = Platform::commandLineArguments(argc, argv);
    const auto app = createApplication(argc, argv, arguments.contains(QStringLiteral("/VERYSILENT")));
    installQtTranslation(*app);
    SingleInstance guard(info->productGuid());
    if (guard.isRunning()) {
        // A later start only wakes the first; its own command line is not looked at.
        guard.sendMessage(QStringLiteral("raise_previous_window"), 5000);
        return 0;
    }
    QCoreApplication::setApplicationName(QStringLiteral("TarVik"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Settings::applicationVersion));

    const StartOptions options =
        applyCommandLine(arguments, *info, Platform::undecodableArguments(argc, argv));
    if (!options.refusal.isEmpty()) {
        printFailureReason(options.refusal);
        return 1;
    }
    if (options.silent)
        return runSilentInstall(options.start);
    return runInteractiveInstall(guard);
}
