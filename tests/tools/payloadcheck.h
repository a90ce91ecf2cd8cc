#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

// Looks at a made payload from outside: 7zz's technical listing, files' MD5s
// and the manifest, as the tests compare them.
namespace PayloadCheck {

struct Entry
{
    QString path;
    qint64 size = 0;
    QString attributes; // "D drwxr-xr-x" or "A -rwxr-xr-x"
    QString method;     // "BCJ2 LZMA2:24 ...", empty without data
    QString block;      // solid folder index, empty without data

    bool isDir() const { return attributes.startsWith(QLatin1Char('D')); }
};

// Every entry of the archive, from `7zz l -slt`; empty when 7zz fails.
QVector<Entry> list(const QString &archive);
QString md5Hex(const QString &fileName);
QJsonObject readManifest(const QString &fileName);
// Runs 7zz with arguments; true on exit code 0.
bool sevenZip(const QStringList &arguments);

} // namespace PayloadCheck
