/*
 * Drives the external 7zz program and reads files so that tests can compare a payload with what
 * they expect. A listing becomes entries line by line: list splits the text and setField stores
 * the values it knows. Failures come back as empty results or false, without a message.
 */
#include "payloadcheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace {

void setField(PayloadCheck::Entry &entry, const QString &key, const QString &value)
{
    if (key == QLatin1String("Path"))
        entry.path = value;
    else if (key == QLatin1String("Size"))
        entry.size = value.toLongLong();
    else if (key == QLatin1String("Attributes"))
        entry.attributes = value;
    else if (key == QLatin1String("Method"))
        entry.method = value;
    else if (key == QLatin1String("Block"))
        entry.block = value;
}

} // namespace

namespace PayloadCheck {

QVector<Entry> list(const QString &archive)
{
    QProcess process;
    process.start(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                                          QStringLiteral("-sccUTF-8"), archive});
    // A 7zz that cannot start makes waitForFinished false and so lists nothing, as a nonzero exit
    // does.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    QVector<Entry> entries;
    const QString separator = QStringLiteral(" = ");
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Cuts at the first separator, so "Path = a = b" gives the key Path and the value "a = b".
        const int at = line.indexOf(separator);
        if (at < 0)
            continue;
        const QString key = line.left(at);
        // Path opens a new entry and later fields go to the last one; fields ahead of the first
        // Path are dropped.
        if (key == QLatin1String("Path"))
            entries.append(Entry());
        if (!entries.isEmpty())
            setField(entries.last(), key, line.mid(at + separator.size()));
    }
    return entries;
}

QString md5Hex(const QString &fileName)
{
    QFile file(fileName);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // An empty file still gets a digest; an empty string means the file could not be read.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QJsonObject readManifest(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool sevenZip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("7zz"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace PayloadCheck
