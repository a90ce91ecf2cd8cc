/*
 * Raises a window and asks the window system to activate it.
 */
#include "foreground.h"

#include <QWindow>

namespace Platform {

void bringToFront(QWindow *window)
{
    window->raise();
    window->requestActivate();
}

} // namespace Platform
