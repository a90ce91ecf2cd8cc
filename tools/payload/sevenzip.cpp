#include "sevenzip.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kProgram = QStringLiteral("7zz");

std::optional<QByteArray> run(const QStringList &arguments, const QString &workDir, QString *error,
                              const SevenZip::Tick &tick = {})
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
    while (!process.waitForFinished(1000) && process.state() != QProcess::NotRunning) {
        if (tick)
            tick();
    }
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return output;
    *error = QStringLiteral("%1 %2 failed (exit code %3): %4")
                 .arg(kProgram, arguments.value(0))
                 .arg(process.exitCode())
                 .arg(QString::fromUtf8(process.readAllStandardError() + output).simplified());
    return std::nullopt;
}

// Whole mebibytes, rounded up: how 7zz takes sizes here.
qint64 mebibytes(qint64 bytes)
{
    return qMax<qint64>(1, (bytes + (1 << 20) - 1) >> 20);
}

} // namespace

namespace SevenZip {

bool pack(const QString &appDir, const QString &archive, qint64 folderSize, qint64 blockSize, QString *error,
          const Tick &tick)
{
    // -mx9 is the level at which 7-Zip puts the programs it finds behind
    // BCJ2 in folders of their own; the 16 MiB dictionary bounds the memory
    // of each decoder. In blocks the dictionary spans a block: a fresh one
    // each block costs less archive so. A fixed thread count keeps the
    // LZMA2 stream reproducible; blocks, each encoded alone, are so whatever
    // the count.
    QStringList arguments = {
        QStringLiteral("a"),      QStringLiteral("-t7z"),      QStringLiteral("-bd"),      QStringLiteral("-bso0"),
        QStringLiteral("-bsp0"),  QStringLiteral("-sccUTF-8"), QStringLiteral("-sse"),     QStringLiteral("-mx9"),
        QStringLiteral("-mmt=2"), QStringLiteral("-mtm=on"),   QStringLiteral("-mtc=off"), QStringLiteral("-mta=off"),
    };
    arguments << QStringLiteral("-md=%1m").arg(blockSize > 0 ? mebibytes(blockSize) : 16)
              << QStringLiteral("-ms=1000000f%1m").arg(mebibytes(folderSize));
    if (blockSize > 0)
        arguments << QStringLiteral("-mc=%1m").arg(mebibytes(blockSize));
    arguments << QStringLiteral("--") << archive << QStringLiteral(".");
    return run(arguments, appDir, error, tick).has_value();
}

std::optional<QVector<Entry>> list(const QString &archive, QString *error)
{
    const QStringList arguments = {
        QStringLiteral("l"),         QStringLiteral("-slt"), QStringLiteral("-ba"),
        QStringLiteral("-sccUTF-8"), QStringLiteral("--"),   archive,
    };
    const std::optional<QByteArray> output = run(arguments, QString(), error);
    if (!output)
        return std::nullopt;
    const QString separator = QStringLiteral(" = ");
    QVector<Entry> entries;
    for (const QString &line : QString::fromUtf8(*output).split(QLatin1Char('\n'))) {
        const int at = line.indexOf(separator);
        if (at < 0)
            continue;
        const QStringRef key = line.leftRef(at);
        const QString value = line.mid(at + separator.size());
        if (key == QLatin1String("Path")) {
            entries.append(Entry());
            entries.last().path = value;
        } else if (entries.isEmpty())
            continue;
        else if (key == QLatin1String("Size"))
            entries.last().size = value.toLongLong();
        else if (key == QLatin1String("Attributes"))
            entries.last().isDir = value.startsWith(QLatin1Char('D'));
        else if (key == QLatin1String("Method"))
            entries.last().method = value;
        else if (key == QLatin1String("Block"))
            entries.last().block = value;
    }
    return entries;
}

} // namespace SevenZip
