#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <optional>

namespace Platform {
class DirectoryHandle;
}

// A new version of a file, written under a short temporary name in a staging
// directory and moved over its target only when complete: the target never
// holds a partial file, and a failure leaves it as it was. The temporary file
// goes away unless committed.
class StagedFile
{
public:
    // staging must outlive the object.
    explicit StagedFile(const Platform::DirectoryHandle &staging);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates the temporary with the permissions the file is to have.
    bool open(quint32 unixMode);
    QIODevice *device();
    // Writes out what the device still buffers.
    bool flush();
    // Applies the time and replaces name in folder (same file system as the
    // staging directory).
    bool commit(const Platform::DirectoryHandle &folder, const QString &name,
                const std::optional<QDateTime> &modified);
    QString errorString() const;

private:
    const Platform::DirectoryHandle &m_staging;
    QString m_name;
    QFile m_file;
    QString m_error;
};
