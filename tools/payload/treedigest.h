#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// The tree's files as they are before 7zz reads them, to prove afterwards
// that the archive holds those very bytes: a file written, truncated, removed
// or added while it was packed would otherwise be shipped as something no
// version of it ever held, or go missing.
namespace TreeDigest {

struct File
{
    QString path; // as given to of(), for messages
    QString md5Hex;
};

// Every file under appDir as 7zz stores it (a link as what it leads to),
// under its manifest key.
using Files = QHash<QString, File>;

std::optional<Files> of(const QString &appDir, QString *error);

// Why manifest, digested from the archive, does not describe before; empty
// when it does.
QString difference(const Files &before, const QJsonObject &manifest, const QString &appDir);

} // namespace TreeDigest
