/*
 * Decodes the arguments in order, leaving out the program name in argv[0].
 */
#include "arguments.h"

namespace Platform {

QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

} // namespace Platform
