#include "sessiondirectory.h"

#include "knownfolder.h"
#include "widetext.h"

#include <QDir>

#include <windows.h>

namespace Platform {

namespace {

// A real folder, not a junction or link someone put in its place.
bool isPlainDirectory(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wideText(QDir::toNativeSeparators(path)));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Several people may be logged on at once, each in a session of their own
// (fast user switching, remote desktop); one installer runs per session.
DWORD sessionId()
{
    DWORD id = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &id) ? id : 0;
}

} // namespace

// The per-user folder is private to its user already, so a folder in it
// named after the session is this session's own.
// Handles are not counted against a small per-process limit here: no reason to give.
QString sessionDirectory(const QString &fallbackParent, QString *error)
{
    Q_UNUSED(error)
    if (fallbackParent.isEmpty() || !isPlainDirectory(fallbackParent))
        return QString();
    const QString path = fallbackParent + QStringLiteral("/tarvik-session-") + QString::number(sessionId());
    CreateDirectoryW(wideText(QDir::toNativeSeparators(path)), nullptr);
    return isPlainDirectory(path) ? path : QString();
}

QString sessionDirectory(QString *error)
{
    return sessionDirectory(sessionFallbackParent(), error);
}

// The user's local application data: only that user (and the system's
// administrators) may create anything there.
QString sessionFallbackParent()
{
    return knownFolder(FOLDERID_LocalAppData, true);
}

} // namespace Platform
