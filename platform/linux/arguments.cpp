/*
 * Hands both argument questions to the UTF-8 helpers and returns their answers unchanged.
 */
#include "arguments.h"

namespace Platform {

QStringList commandLineArguments(int argc, char *argv[])
{
    return utf8Arguments(argc, argv);
}

QSet<int> undecodableArguments(int argc, char *argv[])
{
    return nonUtf8Arguments(argc, argv);
}

} // namespace Platform
