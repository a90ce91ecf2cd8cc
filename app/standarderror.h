#pragma once

#include <QString>

// Standard error carries failure reasons only: scripts read it to learn why a
// silent installation ended with a non-zero exit code.

// One line of text, UTF-8 whatever the locale, so Chinese survives a C locale.
void printFailureReason(const QString &text);

// In a release build, debug traces (qDebug) stay off standard error unless
// QT_LOGGING_RULES asks for them ("default.debug=true").
void quietDebugTracesInRelease();
