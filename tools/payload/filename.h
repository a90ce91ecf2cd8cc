#pragma once

#include <QByteArray>
#include <QString>

// File names as bytes. Qt drops a name that is not UTF-8 from its listings,
// while 7zz stores its stray bytes as U+EF80..U+EFFF, which the installer
// then writes out as those characters: another name than the publisher's.
namespace FileName {

bool isUtf8(const QByteArray &name);

// name readable whatever its bytes: UTF-8 as it is, each other byte as \xNN.
QString escaped(const QByteArray &name);

// The first name directly in dir, or in a directory below it as links lead,
// that is not UTF-8, as its path's bytes; empty when there is none.
QByteArray firstNotUtf8(const QString &dir);

// A stored name with 7zz's stand-ins for stray bytes, written back as \xNN;
// empty when name has none.
QString strayBytes(const QString &storedName);

} // namespace FileName
