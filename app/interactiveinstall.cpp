/*
 * Sets the application font before building the window, so its widgets start with it, then shows
 * it at a fixed size.
 */
#include "interactiveinstall.h"

#include "singleinstance.h"
#include "core/installerinfo.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QFont>

int runInteractiveInstall(SingleInstance &guard)
{
    QApplication::setFont(QFont(QStringLiteral("微软雅黑")));
    MainWindow window(*InstallerInfo::instance());
    guard.setActivationWindow(&window, true);
    window.setFixedSize(window.size());
    window.show();
    const int loopResult = QApplication::exec();
    // A non-zero event loop result wins over the window's own code.
    return loopResult != 0 ? loopResult : window.exitCode();
}
