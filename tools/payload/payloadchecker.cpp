#include "payloadchecker.h"

#include "filename.h"
#include "payloadsummary.h"
#include "sevenzip.h"

#include "archive/archivereader.h"
#include "archive/sevenzipheader.h"
#include "engine/entryname.h"
#include "engine/payloadextractor.h"
#include "engine/payloadmanifest.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// The entries as the installer's reader sees them; stops where it cannot read
// on. Like the installer, libarchive never sees a header our reader refuses.
QVector<ArchiveEntry> engineListing(const QString &archive, bool *headerRead, QTextStream &out)
{
    QVector<ArchiveEntry> entries;
    *headerRead = false;
    QFile file(archive);
    // Returns without a message, as a failing reader.open below does: extractAll tries the archive
    // in any case and prints its own refusal.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const SevenZipHeader header = SevenZipHeader::read(&file);
    if (header.status() != SevenZipHeader::Status::Read) {
        out << "note: the 7z header is refused: " << header.errorString() << '\n';
        return entries;
    }
    *headerRead = true;
    ArchiveReader reader(&file);
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return entries;
    ArchiveEntry entry;
    // The end of the archive and a read failure both stop the loop, so the list may be incomplete.
    while (reader.next(&entry) == ArchiveReader::NextResult::Entry)
        entries << entry;
    return entries;
}

QString indented(QString text)
{
    // Trimming first keeps a final newline from leaving an indented blank line: "a\nb\n" becomes
    // two indented lines.
    return QStringLiteral("    ") + text.trimmed().replace(QLatin1Char('\n'), QStringLiteral("\n    "));
}

// What the installer shows, and its log's words where they say more.
QString refusal(const PayloadExtractor &extractor)
{
    const QString shown = indented(extractor.errorText());
    const QString logged = extractor.logText();
    return logged == extractor.errorText() ? shown
                                           : shown + QLatin1Char('\n') + indented(QStringLiteral("log: ") + logged);
}

// Members that name no file are ignored by the installer, but hint at a stale manifest.
void noteUnusedMembers(const QJsonObject &manifest, const QVector<ArchiveEntry> &entries, QTextStream &out)
{
    // Built with the same manifestKey that names the members, so keys are compared with keys;
    // directories are left out because they have no member.
    QSet<QString> keys;
    for (const ArchiveEntry &entry : entries) {
        if (entry.type == ArchiveEntry::Type::File)
            keys.insert(manifestKey(entry.name));
    }
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (!keys.contains(it.key()))
            out << "note: manifest member \"" << it.key() << "\" names no file of the archive (ignored)\n";
    }
}

// The installer takes 7zz's stand-ins for bytes that were not UTF-8 as
// characters of their own: such a file is installed, but under another name.
bool namesAreFaithful(const QVector<ArchiveEntry> &entries, QTextStream &out)
{
    for (const ArchiveEntry &entry : entries) {
        if (const QString bytes = FileName::strayBytes(entry.name); !bytes.isEmpty()) {
            out << "refused: the name " << bytes
                << " was not valid UTF-8 where it was packed; the installer would create it under another name\n";
            return false;
        }
    }
    return true;
}

void printSummary(const QString &archive, const QVector<ArchiveEntry> &entries, bool headerRead, QTextStream &out)
{
    QString ignored;
    // 7zz is no safer with a hostile header: it took 800 MB and a minute over
    // a million declared folders.
    PayloadSummary summary = PayloadSummary::of(archive, headerRead ? SevenZip::list(archive, &ignored) : std::nullopt);
    // Counts as the installer sees them, whatever 7zz says.
    summary.files = summary.directories = 0;
    summary.bytes = 0;
    for (const ArchiveEntry &entry : entries) {
        // The conditional yields the counter itself, so the increment reaches the chosen one.
        // Whatever is not a directory counts as a file.
        ++(entry.type == ArchiveEntry::Type::Directory ? summary.directories : summary.files);
        summary.bytes += entry.size;
    }
    summary.print(out);
}

// Extracts in archive order and stops at the first refusal. target is declared before extractor
// and so destroyed after it; its destructor then removes the extracted files on every way out.
bool extractAll(const QString &archivePath, const QJsonObject &manifest, const QVector<ArchiveEntry> &entries,
                QTextStream &out)
{
    QTemporaryDir target;
    if (!target.isValid()) {
        out << "cannot create a temporary directory: " << target.errorString() << '\n';
        return false;
    }
    QFile archive(archivePath);
    PayloadExtractor extractor(QDir(target.path()), manifest);
    if (!extractor.open(&archive)) {
        out << "refused when opening the archive:\n" << refusal(extractor) << '\n';
        return false;
    }
    const quint32 count = extractor.entryCount();
    // Pads the running number to the width of the total, so the lines align: with 120 entries the
    // first shows "[  1/120] ".
    const int width = QString::number(count).size();
    quint64 written = 0;
    for (quint32 i = 0; i < count; ++i) {
        // entries comes from a separate reading and can be shorter than count, hence the
        // placeholder.
        const QString name = int(i) < entries.size() ? entries.at(int(i)).name : QStringLiteral("?");
        const QString position = QStringLiteral("[%1/%2] ").arg(i + 1, width).arg(count);
        // Written before the extraction, so the outcome, ok or refused, follows on the same line.
        out << position;
        if (!extractor.extractNext(&written)) {
            out << "refused " << name << ":\n" << refusal(extractor) << '\n';
            return false;
        }
        out << "ok " << name << '\n';
        out.flush();
    }
    return true;
}

} // namespace

namespace PayloadChecker {

bool check(const QString &archive, const QString &manifestPath, QTextStream &out)
{
    const std::optional<QJsonObject> manifest = PayloadManifest::load(manifestPath);
    if (!manifest) {
        out << "refused: " << manifestPath << " cannot be read or is not a JSON object\n";
        return false;
    }
    bool headerRead = false;
    const QVector<ArchiveEntry> entries = engineListing(archive, &headerRead, out);
    noteUnusedMembers(*manifest, entries, out);
    const bool accepted = namesAreFaithful(entries, out) && extractAll(archive, *manifest, entries, out);
    printSummary(archive, entries, headerRead, out);
    out << (accepted ? "accepted: the installer installs this payload\n"
                     : "refused: the installer stops with the text above\n");
    return accepted;
}

} // namespace PayloadChecker
