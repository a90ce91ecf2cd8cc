#pragma once

#include <QStringList>

namespace Platform {

// argv[1..] as text. Arguments arrive as UTF-8 here whatever the locale says,
// so a Chinese "/DIR=" path survives a C locale.
QStringList commandLineArguments(int argc, char *argv[]);

} // namespace Platform
