#pragma once

namespace Platform {

// Whether a translucent top-level window reaches the screen where it lies
// over another translucent one, as a dialog over the installer's window.
// Not on X11: the server, also under xcompmgr, shows the window beneath
// there, so such a window must be opaque.
bool translucentWindowsStack();

} // namespace Platform
