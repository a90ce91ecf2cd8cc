#include "autostart.h"

#include "registry.h"

#include <QDir>
#include <QRegularExpression>

namespace Platform {

namespace {

// The Run key of the machine (of the user without elevation, as RegistryKey
// places it), in the view the 32-bit program reads.
const QString kRunKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// One word of a command line as CommandLineToArgvW splits it: quoted when it
// holds a space, tab or quote (or is empty), backslashes doubled before a quote.
QString quotedArgument(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\"]"))))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        quoted += QString(c == QLatin1Char('"') ? backslashes * 2 + 1 : backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    return quoted + QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
}

} // namespace

// The program path is quoted: unquoted, a path with spaces would let the
// system start another program placed at a shorter prefix of it.
bool enableAutoStart(const QString &id, const QString &displayName, const QString &program,
                     const QStringList &arguments, QString *error)
{
    Q_UNUSED(displayName) // the Run value's name is what the system shows
    QString command = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + quotedArgument(argument);
    RegistryKey run(kRunKey, RegistryView::Bits32);
    if (run.setString(id, command))
        return true;
    if (error)
        *error = run.errorString();
    return false;
}

} // namespace Platform
