/*
 * Needs a QApplication, as it opens a modal message box without parent.
 */
#include "guardrefusal.h"

#include <QMessageBox>

void showGuardRefusal(const QString &title, const QString &reason)
{
    QMessageBox::critical(nullptr, title,
                          QStringLiteral("无法确认是否已有安装程序在运行，安装程序将退出。\n%1").arg(reason));
}
