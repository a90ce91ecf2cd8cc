#include "sevenzip.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kProgram = QStringLiteral("7zz");

std::optional<QByteArray> run(const QStringList &arguments, const QString &workDir, QString *error)
{
    const QString program = QStandardPaths::findExecutable(kProgram);
    if (program.isEmpty()) {
        *error = QStringLiteral("%1 not found in PATH (Debian package 7zip)").arg(kProgram);
        return std::nullopt;
    }
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return output;
    *error = QStringLiteral("%1 %2 failed (exit code %3): %4")
                 .arg(kProgram, arguments.value(0))
                 .arg(process.exitCode())
                 .arg(QString::fromUtf8(process.readAllStandardError() + output).simplified());
    return std::nullopt;
}

} // namespace

namespace SevenZip {

bool pack(const QString &appDir, const QString &archive, QString *error)
{
    // -mx9 is the level at which 7-Zip puts the programs it finds behind
    // BCJ2 in a folder of their own; the 16 MiB dictionary bounds the memory
    // of whoever decodes. One huge solid limit keeps the rest in one folder,
    // and a fixed thread count keeps the LZMA2 stream reproducible.
    const QStringList arguments = {
        QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bd"),
        QStringLiteral("-bso0"), QStringLiteral("-bsp0"), QStringLiteral("-sccUTF-8"),
        QStringLiteral("-sse"), QStringLiteral("-mx9"), QStringLiteral("-md=16m"),
        QStringLiteral("-ms=1000000f64g"), QStringLiteral("-mmt=2"),
        QStringLiteral("-mtm=on"), QStringLiteral("-mtc=off"), QStringLiteral("-mta=off"),
        QStringLiteral("--"), archive, QStringLiteral("."),
    };
    return run(arguments, appDir, error).has_value();
}

std::optional<QStringList> entries(const QString &archive, QString *error)
{
    const QStringList arguments = {
        QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
        QStringLiteral("-sccUTF-8"), QStringLiteral("--"), archive,
    };
    const std::optional<QByteArray> output = run(arguments, QString(), error);
    if (!output)
        return std::nullopt;
    const QString pathKey = QStringLiteral("Path = ");
    QStringList paths;
    for (const QString &line : QString::fromUtf8(*output).split(QLatin1Char('\n'))) {
        if (line.startsWith(pathKey))
            paths << line.mid(pathKey.size());
    }
    return paths;
}

} // namespace SevenZip
