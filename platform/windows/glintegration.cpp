#include "glintegration.h"

namespace Platform {

// Qt here is built without OpenGL: the windows plugin never loads it.
void createWithoutGl(const std::function<void()> &createApplication)
{
    createApplication();
}

} // namespace Platform
