/*
 * Builds the text of a freedesktop desktop entry and writes it through a DirectoryHandle. Values
 * pass through two layers: execLine quotes the arguments and doubles '%', then line applies the
 * string escapes to the finished value, so the order of the two matters. save combines the text
 * with the mode chosen for the access. firstXdgDirectory stands apart and picks one directory from
 * a colon-separated environment variable.
 */
#include "desktopentry.h"

#include "directoryhandle.h"

#include <QDir>

namespace Platform {

namespace {

const QString kExecReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

bool needsQuoting(const QString &argument)
{
    // An empty argument has to be written as "", or it would vanish from the command line.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (kExecReserved.contains(c))
            return true;
    }
    return false;
}

QString quoted(const QString &argument)
{
    QString text = QStringLiteral("\"");
    for (const QChar c : argument) {
        // These four keep a special meaning inside double quotes. The backslash added here is
        // doubled again by escapedValue, so a\b ends up in the file with four backslashes.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        text += c;
    }
    return text + QLatin1Char('"');
}

// The escapes of a string value; they apply on top of the Exec quoting.
QString escapedValue(const QString &value)
{
    QString text;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            text += QStringLiteral("\\\\");
            break;
        case '\n':
            text += QStringLiteral("\\n");
            break;
        case '\t':
            text += QStringLiteral("\\t");
            break;
        case '\r':
            text += QStringLiteral("\\r");
            break;
        default:
            text += c;
        }
    }
    // Readers drop blanks right after '=', so a leading space must be escaped. One \s is enough,
    // because a space behind it no longer leads.
    if (text.startsWith(QLatin1Char(' ')))
        text.replace(0, 1, QStringLiteral("\\s"));
    return text;
}

QString line(const char *key, const QString &value)
{
    return QLatin1String(key) + QLatin1Char('=') + escapedValue(value) + QLatin1Char('\n');
}

QString optionalLine(const char *key, const QString &value)
{
    return value.isEmpty() ? QString() : line(key, value);
}

// The Exec value before string escaping: '%' doubled so nothing reads as a
// field code.
QString execLine(const DesktopEntry &entry)
{
    // Program "/opt/a b" with argument "50%" gives "/opt/a b" in quotes, then 50%% without them.
    QString exec = quoted(entry.program);
    for (const QString &argument : entry.arguments)
        exec += QLatin1Char(' ') + (needsQuoting(argument) ? quoted(argument) : argument);
    return exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace

QByteArray DesktopEntry::text() const
{
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\n") + line("Name", name)
                         + line("Exec", execLine(*this)) + optionalLine("Path", workingDirectory)
                         + optionalLine("Icon", icon) + optionalLine("Categories", categories)
                         + QStringLiteral("Terminal=false\n");
    return text.toUtf8();
}

FileMode DesktopEntry::mode(Access access)
{
    return access == Access::Launchable ? FileMode::Executable : FileMode::Regular;
}

bool DesktopEntry::save(const DirectoryHandle &dir, const QString &fileName, Access access, QString *error) const
{
    return dir.writeFile(fileName, text(), mode(access), error);
}

QString firstXdgDirectory(const char *listVariable, const QString &fallback)
{
    // An unset variable reads as an empty list and so ends in fallback. The list
    // "share::/usr/share/" gives /usr/share.
    const QString list = QString::fromLocal8Bit(qgetenv(listVariable));
    for (const QString &dir : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries in these lists are invalid and skipped, as XDG prescribes.
        if (QDir::isAbsolutePath(dir))
            return QDir::cleanPath(dir);
    }
    return fallback;
}

} // namespace Platform
