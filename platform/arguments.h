#pragma once

#include <QSet>
#include <QStringList>

namespace Platform {

// argv[1..] as text. Arguments arrive as UTF-8 here whatever the locale says,
// so a Chinese "/DIR=" path survives a C locale. Bytes that are not UTF-8
// become U+FFFD, so such an argument no longer says what was given.
QStringList commandLineArguments(int argc, char *argv[]);

// Positions in commandLineArguments() of the arguments that are not valid UTF-8.
QSet<int> undecodableArguments(int argc, char *argv[]);

// What the two give where arguments arrive as bytes: argv[1..] decoded as
// UTF-8, and the positions of those that are not valid UTF-8.
QStringList utf8Arguments(int argc, char *argv[]);
QSet<int> nonUtf8Arguments(int argc, char *argv[]);

} // namespace Platform
