/*
 * Gives the fuzz targets a scratch directory, a way to run the extractor over an archive, and a
 * listing of what it left on disk. A target calls startUp once, then renew before an install so
 * that leftovers of the previous input cannot count as results.
 */
#include "fuzzsupport.h"

#include "engine/payloadextractor.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

void violated(const char *condition, const QString &what, const char *file, int line)
{
    // Printed before the abort, which ends the process without unwinding.
    std::fprintf(stderr, "%s:%d: broken: %s\n  %s\n", file, line, condition, qUtf8Printable(what));
    std::abort();
}

QDir startUp(int *argc, char ***argv)
{
    // Qt's warnings about bad input would drown libFuzzer's own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Static, because both must outlive this call: the QDir returned below holds only a path, and
    // the directory goes when its QTemporaryDir is destroyed.
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir sandbox;
    FUZZ_CHECK(sandbox.isValid(), sandbox.errorString());
    return QDir(sandbox.path());
}

void renew(const QDir &dir)
{
    QDir(dir.absolutePath()).removeRecursively();
    QDir().mkpath(dir.absolutePath());
}

QStringList tree(const QDir &dir)
{
    QStringList entries;
    // Hidden and System also bring in dot files and broken links, which a plain listing would
    // miss.
    QDirIterator it(dir.absolutePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << dir.relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // QDirIterator promises no order.
    entries.sort();
    return entries;
}

Outcome install(QIODevice *archive, const QDir &target, const QJsonObject &manifest)
{
    PayloadExtractor extractor(target, manifest);
    Outcome outcome;
    outcome.accepted = extractor.open(archive);
    quint64 written = 0;
    for (quint32 i = 0; outcome.accepted && i < extractor.entryCount(); ++i)
        outcome.accepted = extractor.extractNext(&written);
    outcome.errorText = extractor.errorText();
    extractor.close();
    return outcome;
}

} // namespace FuzzSupport
