#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// Starts program with arguments at every session start: the Run value id on
// Windows; here the XDG autostart entry "<id>.desktop", per machine for root
// (first XDG config directory + "/autostart"), else in the user's config home.
// displayName is what session settings show. The program path is quoted in
// the command either way. Replaces an earlier entry, never writing through a
// link. On failure, error (when not null) says why.
bool enableAutoStart(const QString &id, const QString &displayName, const QString &program,
                     const QStringList &arguments, QString *error = nullptr);

} // namespace Platform
