#pragma once

class QWindow;

namespace Platform {

// Raises the window and gives it the keyboard, as a second start of the
// installer asks of the first. Windows lets a background process take the
// foreground only while it shares the input of the thread in front.
void bringToFront(QWindow *window);

} // namespace Platform
