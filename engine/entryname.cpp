/*
 * Checks archive entry names as plain text, without asking the file system, by splitting them at
 * both kinds of slash, and converts them to the manifest's spelling.
 */
#include "entryname.h"

#include <QRegularExpression>
#include <QVector>

#include <algorithm>

namespace {

bool hasDriveLetter(const QString &name)
{
    if (name.size() < 2 || name.at(1) != QLatin1Char(':'))
        return false;
    const char16_t letter = name.at(0).toLower().unicode();
    return letter >= u'a' && letter <= u'z';
}

// Both '/' and '\' separate.
QVector<QStringRef> components(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return name.splitRef(separators);
}

} // namespace

bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    // Catches "C:file" as well as "C:\file"; on Windows neither is relative to the install
    // directory.
    if (hasDriveLetter(name))
        return false;
    const QVector<QStringRef> parts = components(name);
    // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QStringRef &part) { return part == QLatin1String(".."); });
}

bool namesTheInstallFolder(const QString &name)
{
    const QVector<QStringRef> parts = components(name);
    // "./" splits into "." and an empty part, so empty parts have to count as the folder too.
    return std::all_of(parts.cbegin(), parts.cend(),
                       [](const QStringRef &part) { return part.isEmpty() || part == QLatin1String("."); });
}

QString manifestKey(const QString &name)
{
    QString key = name;
    return key.replace(QLatin1Char('/'), QLatin1Char('\\'));
}
