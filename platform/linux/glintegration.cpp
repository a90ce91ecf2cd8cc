#include "glintegration.h"

#include <QOpenGLContext>

namespace Platform {

void createWithoutGl(const std::function<void()> &createApplication)
{
    const char *variable = "QT_XCB_GL_INTEGRATION";
    const bool userSet = qEnvironmentVariableIsSet(variable);
    if (!userSet)
        qputenv(variable, "none");
    createApplication();
    // The plugin reads the variable when GL is first asked about; ask now.
    QOpenGLContext::supportsThreadedOpenGL();
    if (!userSet)
        qunsetenv(variable);
}

} // namespace Platform
