#pragma once

#include <QByteArray>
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
    enum class Status { Read, Unreadable, Encrypted };

    // One coder of a folder; its streams are numbered on after the previous coder's.
    struct Coder
    {
        quint64 method = 0;
        int inStreams = 1; // packed side
        int outStreams = 1;
        QByteArray properties;
    };

    // A coder's in-stream fed by another's out-stream.
    struct BindPair
    {
        int in = 0;
        int out = 0;
    };

    // One 7z folder: packed streams decoded together into the data of several files.
    struct Folder
    {
        QVector<Coder> coders;
        QVector<BindPair> bindPairs;
        // Per packed stream, in the archive's order: the in-stream it feeds,
        // its file offset and its size.
        QVector<int> packedInStreams;
        QVector<quint64> packedOffsets;
        QVector<quint64> packedSizes;
        QVector<quint64> unpackSizes; // per out-stream
        int mainOut = 0;              // the out-stream no coder reads: the folder's data
        QVector<quint64> fileSizes;   // the files it holds, in order
        quint64 packedStart = 0; // file offset of its first packed stream
        quint64 packedSize = 0;  // all its packed streams together
        int packedStreams = 0;
        QVector<quint64> methods; // coders' method ids, in the header's order
        quint64 decodedSize = 0;
        quint32 files = 0;
        quint32 firstEntry = 0; // the entry that takes its first file
        // The largest LZMA or LZMA2 dictionary among its coders; 0 without either.
        quint32 dictionarySize = 0;
        // What decoding it holds in memory beyond fixed buffers: dictionaries
        // and PPMd models, as far as the output can fill them, plus BCJ2's
        // side streams, which are read whole.
        quint64 workingMemory = 0;
    };

    // device: open for reading and seekable; left at position 0.
    static SevenZipHeader read(QIODevice *device);

    Status status() const { return m_status; }
    // Why it was refused, for diagnostics.
    QString reason() const { return m_reason; }

    const QVector<Folder> &folders() const { return m_folders; }
    quint32 entryCount() const { return m_entryCount; }
    // The entries that have data, in order; they take the folders' files in turn.
    const QVector<quint32> &dataEntries() const { return m_dataEntries; }
    // The first entry of each folder that holds files, in order; the first
    // of these is always 0, whatever entry begins the first folder.
    QVector<quint32> folderStarts() const;

private:
    friend class HeaderParser;

    Status m_status = Status::Unreadable;
    QString m_reason;
    QVector<Folder> m_folders;
    quint32 m_entryCount = 0;
    QVector<quint32> m_dataEntries;
};
