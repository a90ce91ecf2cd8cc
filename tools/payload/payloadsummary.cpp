/*
 * Totals what 7zz lists for an archive and prints the result. The packed size comes from the file
 * itself, so it is set even when there is no listing.
 */
#include "payloadsummary.h"

#include <QFileInfo>
#include <QSet>
#include <QTextStream>

PayloadSummary PayloadSummary::of(const QString &archive, const std::optional<QVector<SevenZip::Entry>> &listing)
{
    PayloadSummary summary;
    summary.packedSize = QFileInfo(archive).size();
    // Returned as is when there is no listing. An empty archive gives 0 instead, so print() can
    // tell the two apart.
    summary.folders = -1;
    if (!listing)
        return summary;
    // Files packed together repeat their block: blocks 0, 0 and 1 count as 2 folders.
    QSet<QString> folders;
    QSet<QString> methods;
    for (const SevenZip::Entry &entry : *listing) {
        ++(entry.isDir ? summary.directories : summary.files);
        summary.bytes += entry.size;
        if (!entry.block.isEmpty())
            folders.insert(entry.block);
        if (!entry.method.isEmpty())
            methods.insert(entry.method);
    }
    summary.folders = folders.size();
    summary.methods = methods.values();
    // A QSet has no fixed order; sorting keeps the printed line the same between runs.
    summary.methods.sort();
    return summary;
}

void PayloadSummary::print(QTextStream &out) const
{
    out << "entries: " << files + directories << " (" << files << " files, " << directories << " directories)\n"
        << "bytes: " << bytes << " unpacked, " << packedSize << " packed\n";
    if (folders < 0) {
        out << "folders and methods: unknown (the header is refused, or 7zz cannot list the archive)\n";
        return;
    }
    out << "folders: " << folders << '\n'
        << "methods: " << (methods.isEmpty() ? QStringLiteral("none") : methods.join(QStringLiteral("; "))) << '\n';
}
