#pragma once

#include "sevenzipfolder.h"

#include <QString>
#include <QVector>

class QIODevice;

// What the header of a 7z archive says about its folders and entries, read
// without libarchive: every count and size it declares is checked against the
// bytes that back it before anything is allocated, so that a hostile header
// is refused cheaply instead of reaching libarchive. libarchive trusts counts
// up to 100 million and callocs and walks arrays for them before it finds the
// header too short: 104 bytes a folder (20 million of them in a 57-byte
// header: 2 GB, seconds), 13 bytes a sub-stream.
class SevenZipHeader
{
public:
    // CutShort: a sound start whose header lies beyond the device's end, a
    // split archive's first volume or a cut-off copy.
    enum class Status { Read, Unreadable, Encrypted, CutShort };

    // device: open for reading and seekable; left at position 0.
    static SevenZipHeader read(QIODevice *device);

    Status status() const { return m_status; }
    // Why it was refused, for the log.
    QString errorString() const { return m_error; }

    const QVector<SevenZipFolder> &folders() const { return m_folders; }
    quint32 entryCount() const { return m_entryCount; }
    // The first entry of each folder that holds files, in order; the first
    // of these is always 0, whatever entry begins the first folder.
    QVector<quint32> folderStarts() const;

private:
    friend class HeaderParser;

    Status m_status = Status::Unreadable;
    QString m_error;
    QVector<SevenZipFolder> m_folders;
    quint32 m_entryCount = 0;
};
