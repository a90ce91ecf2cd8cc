#pragma once

#include "stagingdecoder.h"

#include "platform/directoryhandle.h"

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>

class QIODevice;
class SevenZipHeader;

// Extracts the payload archive into a directory, entry by entry in archive
// order, verifying each file against the manifest before it appears under its
// name. Every failure comes as one ready-to-show text.
//
// Every file is written into a staging directory inside the target, under a
// short temporary name, and renamed into place once complete and verified.
// All writes go through open directories: a link planted at a folder's name
// is refused, a link at a file's name is replaced by the file (the link's
// target is never touched). Staging directories left by an interrupted run
// are removed first, but only such as the installer itself could have left.
//
// The archive's 7z folders are decoded at once, one a core, each thread
// reading the archive through a reader of its own, and their files moved
// into place in archive order. An archive that is not a file is copied into
// the staging directory first. Nothing of an entry appears before the
// entries ahead of it are in place, and a failure leaves no staged file
// behind.
class PayloadExtractor
{
public:
    PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest);
    // The decoding threads read the archive through openReader instead
    // (tests inject faults where the threads read).
    PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest, StagingDecoder::Opener openReader);
    ~PayloadExtractor();
    PayloadExtractor(const PayloadExtractor &) = delete;
    PayloadExtractor &operator=(const PayloadExtractor &) = delete;

    // Opens archive (not owned; it outlives the extractor) and counts its entries.
    bool open(QIODevice *archive);
    quint32 entryCount() const;
    // Bytes of all its files together, as the archive's header declares them.
    quint64 unpackedSize() const;
    // Extracts the next entry and adds the bytes it wrote to *bytesWritten.
    bool extractNext(quint64 *bytesWritten);
    void close();
    // Why the last call failed, as the person reads it.
    QString errorText() const;
    // The same with the system's own words for its reason, for the log.
    QString logText() const;

    // Why not even one file could be installed with the descriptors the
    // process may still open; empty when it could.
    static QString descriptorShortage();

private:
    // Where an entry goes: its folder, relative ("" for the target itself), and its name there.
    struct Place
    {
        QString folder;
        QString name;
    };

    static Place placeOf(const QString &name);
    bool openArchive(QIODevice *archive);
    bool openTarget();
    void removeLeftovers();
    bool openReader(ArchiveReader *reader);
    bool countEntries(QIODevice *archive);
    bool acceptEntry(const ArchiveEntry &entry);
    bool checkExistingFolders();
    bool checkFreeSpace(const SevenZipHeader &header);
    bool startStaging(QIODevice *archive, const SevenZipHeader &header);
    bool copyArchive(QIODevice *archive, QString *path);
    void discardStaging();
    bool extractEntry(quint64 *bytesWritten);
    bool checkEntry(const StagedEntry &staged);
    bool makeDirectory(const ArchiveEntry &entry);
    bool extractStaged(quint64 *bytesWritten);
    bool verify(const QString &name, const ArchiveDecoder::Decoded &decoded);
    bool moveIntoPlace(const StagedEntry &staged, quint64 *bytesWritten);
    const Platform::DirectoryHandle *stagedFolder(const QString &name, QString *error);
    const Platform::DirectoryHandle *folder(const QString &path, QString *error);
    const Platform::DirectoryHandle *replaceableFolder(const Place &place, QString *error);
    // Succeeds when the file already at name is the payload's; else fails with detail.
    bool keepIfIdentical(const QString &name, const QString &detail);
    void applyDirectoryModes();
    bool fail(const QString &text);
    // The person reads text; the log has detail beside it.
    bool failWithDetail(const QString &text, const QString &detail);
    // Fails with text, whose %1 is subject and %2 the system's detail (in
    // the person's words, and as the system gave it in the log).
    bool failFor(const QString &text, const QString &subject, const QString &detail);

    QDir m_dir;
    QJsonObject m_manifest;
    QIODevice *m_archive = nullptr;
    quint32 m_entryCount = 0;
    // As the first pass listed them: a failed entry is named even when its
    // own reader could not list it.
    QStringList m_names;
    quint64 m_unpackedSize = 0;
    quint32 m_next = 0;
    Platform::DirectoryHandle m_target;
    // Folders already opened, by relative path: each serves all its files,
    // and as many are kept as the descriptor limit leaves room for.
    std::map<QString, Platform::DirectoryHandle> m_folders;
    std::size_t m_foldersKept = 1;
    DecodeBudget m_budget{0, 0, 1};
    // Payload folders and their modes, given once their files are in.
    QVector<QPair<QString, quint32>> m_directoryModes;
    Platform::DirectoryHandle m_stagingDir;
    // Ours while it lives: the next run leaves a locked one alone.
    Platform::DirectoryLock m_stagingLock;
    QString m_stagingName;
    // The staging folder's batch whose files are being moved.
    QString m_batchName;
    Platform::DirectoryHandle m_batch;
    QString m_stagingError;
    bool m_opened = false;
    StagingDecoder::Opener m_openReader;
    // Decodes every entry ahead.
    std::unique_ptr<StagingDecoder> m_staging;
    QString m_errorText;
    QString m_logText;
};
