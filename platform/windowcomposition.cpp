/*
 * Compares Qt's platform name; every platform except xcb gives true.
 */
#include "windowcomposition.h"

#include <QGuiApplication>

namespace Platform {

bool translucentWindowsStack()
{
    return QGuiApplication::platformName() != QLatin1String("xcb");
}

} // namespace Platform
