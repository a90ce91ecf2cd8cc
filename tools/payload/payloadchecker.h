#pragma once

#include <QString>

class QTextStream;

// tarvik-payload check: the installer's own extraction over a payload pair,
// into a temporary directory, with what the installer would say per entry.
namespace PayloadChecker {

// True when the installer would install the payload. out gets one line per
// entry, the verdict and the summary.
bool check(const QString &archive, const QString &manifest, QTextStream &out);

} // namespace PayloadChecker
