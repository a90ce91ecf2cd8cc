#pragma once

#include "archivereader.h"
#include "hashingwriter.h"

#include <QDir>
#include <QJsonObject>
#include <QString>

#include <memory>

class QIODevice;

// Extracts the payload archive into a directory, entry by entry in archive
// order, verifying each file against the manifest before it appears under its
// name. Every failure comes as one ready-to-show text. Decoding runs on the
// calling thread, hashing and writing on a thread of the extractor's own.
class PayloadExtractor
{
public:
    PayloadExtractor(const QDir &targetDir, const QJsonObject &manifest);
    ~PayloadExtractor();
    PayloadExtractor(const PayloadExtractor &) = delete;
    PayloadExtractor &operator=(const PayloadExtractor &) = delete;

    // Opens archive (not owned; it outlives the extractor) and counts its entries.
    bool open(QIODevice *archive);
    quint32 entryCount() const;
    // Extracts the next entry and adds the bytes it wrote to *bytesWritten.
    bool extractNext(quint64 *bytesWritten);
    void close();
    // Why the last call failed.
    QString errorText() const;

private:
    bool openReader(ArchiveReader *reader);
    bool countEntries(QIODevice *archive);
    bool extractFile(const ArchiveEntry &entry, quint64 *bytesWritten);
    bool decode(QIODevice *output, HashingWriter::Result *result, qint64 *decodedBytes);
    bool acceptExisting(const QString &name, const QString &expectedMd5, const QString &error);
    bool fail(const QString &text);

    QDir m_dir;
    QJsonObject m_manifest;
    QIODevice *m_archive = nullptr;
    std::unique_ptr<ArchiveReader> m_reader;
    std::unique_ptr<HashingWriter> m_writer;
    quint32 m_entryCount = 0;
    QString m_errorText;
};
