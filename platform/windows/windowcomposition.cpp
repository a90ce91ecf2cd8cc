#include "windowcomposition.h"

namespace Platform {

// The desktop window manager composes every top-level window, translucent
// ones over each other too.
bool translucentWindowsStack()
{
    return true;
}

} // namespace Platform
