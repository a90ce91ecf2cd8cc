#pragma once

#include <functional>

namespace Platform {

// Runs createApplication, which makes the GUI application object, so that
// the window system loads no GL: the window draws none. On X11 the platform
// plugin then loads neither Mesa nor LLVM. What the installer launches later
// gets the environment as the user had it.
void createWithoutGl(const std::function<void()> &createApplication);

} // namespace Platform
