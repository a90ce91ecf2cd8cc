#include "arguments.h"

#include <QTextCodec>

#include <windows.h>

#include <shellapi.h>

namespace Platform {

namespace {

bool isUtf8(const char *text)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(text, int(qstrlen(text)), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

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
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

// The wide command line says every character exactly; only arguments
// handed over as bytes can fail to decode.
QSet<int> undecodableArguments(int argc, char *argv[])
{
    QSet<int> positions;
    if (isOwnCommandLine(argc, argv, wideArguments()))
        return positions;
    for (int i = 1; i < argc; ++i) {
        if (!isUtf8(argv[i]))
            positions << i - 1;
    }
    return positions;
}

} // namespace Platform
