#include "arguments.h"

#include <QTextCodec>

namespace Platform {

namespace {

bool isUtf8(const char *text)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(text, int(qstrlen(text)), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

QStringList utf8Arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

QSet<int> nonUtf8Arguments(int argc, char *argv[])
{
    QSet<int> positions;
    for (int i = 1; i < argc; ++i) {
        if (!isUtf8(argv[i]))
            positions << i - 1;
    }
    return positions;
}

} // namespace Platform
