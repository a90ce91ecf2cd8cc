#include "foreground.h"

#include <QWindow>

#include <windows.h>

namespace Platform {

void bringToFront(QWindow *window)
{
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    // SetForegroundWindow from a background process only flashes the task
    // bar button, unless its thread is attached to the foreground thread's
    // input for the moment of the call.
    const DWORD ownThread = GetCurrentThreadId();
    const DWORD frontThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const bool attached =
        frontThread != 0 && frontThread != ownThread && AttachThreadInput(frontThread, ownThread, TRUE);
    SetWindowPos(handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(handle);
    window->requestActivate();
    if (attached)
        AttachThreadInput(frontThread, ownThread, FALSE);
}

} // namespace Platform
