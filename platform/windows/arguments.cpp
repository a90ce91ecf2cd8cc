#include "arguments.h"

#include <windows.h>

#include <shellapi.h>

namespace Platform {

namespace {

// The process's command line as Windows keeps it, in UTF-16.
QStringList wideArguments()
{
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    for (int i = 0; words && i < count; ++i)
        arguments << QString::fromWCharArray(words[i]);
    LocalFree(words);
    return arguments;
}

// argv of main() went through the ANSI code page, which loses every
// character outside it (Chinese on a Western system). When argv is this
// process's own command line, its wide form is the true one.
bool isOwnCommandLine(int argc, char *argv[], const QStringList &wide)
{
    if (wide.size() != argc)
        return false;
    for (int i = 1; i < argc; ++i) {
        if (wide.at(i).toLocal8Bit() != argv[i] && wide.at(i).toUtf8() != argv[i])
            return false;
    }
    return true;
}

} // namespace

QStringList commandLineArguments(int argc, char *argv[])
{
    const QStringList wide = wideArguments();
    if (isOwnCommandLine(argc, argv, wide))
        return wide.mid(1);
    return utf8Arguments(argc, argv);
}

// The wide command line says every character exactly; only arguments
// handed over as bytes can fail to decode.
QSet<int> undecodableArguments(int argc, char *argv[])
{
    if (isOwnCommandLine(argc, argv, wideArguments()))
        return {};
    return nonUtf8Arguments(argc, argv);
}

} // namespace Platform
