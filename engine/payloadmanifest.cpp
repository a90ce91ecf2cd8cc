/*
 * Parses the manifest and computes MD5s in the form it stores; failures come back as an empty
 * value, without a reason.
 */
#include "payloadmanifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace PayloadManifest {

std::optional<QJsonObject> parse(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // An empty object, {}, passes: the manifest then has no members.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonObject> load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    return parse(file.readAll());
}

QString deviceMd5(QIODevice *device)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(device))
        return QString();
    // Zero bytes still hash to 32 digits, so an empty string only means failure.
    return QString::fromLatin1(md5.result().toHex());
}

QString fileMd5(const QString &fileName)
{
    QFile file(fileName);
    // No Text flag, unlike load(): translated line ends would change the hash.
    return file.open(QIODevice::ReadOnly) ? deviceMd5(&file) : QString();
}

} // namespace PayloadManifest
