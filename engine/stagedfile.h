#pragma once

#include <QDateTime>
#include <QString>
#include <QTemporaryFile>

#include <optional>

// A new version of a file, written beside it under a temporary name and moved
// over it only when complete: the target never holds a partial file, and a
// failure leaves it as it was. The temporary file goes away unless committed.
class StagedFile
{
public:
    explicit StagedFile(const QString &targetPath);

    bool open();
    QIODevice *device();
    // Writes out what the device still buffers.
    bool flush();
    // Applies the time and permissions and replaces the target.
    bool commit(const std::optional<QDateTime> &modified, quint32 unixMode);
    QString errorString() const;

private:
    QString m_targetPath;
    QTemporaryFile m_file;
    QString m_error;
};
