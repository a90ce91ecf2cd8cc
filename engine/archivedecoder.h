#pragma once

#include "hashingwriter.h"

#include "archive/archivereader.h"

#include <atomic>

class QIODevice;

// An archive reader with a hashing writer behind it: decodes the current
// entry's bytes on the calling thread while another hashes and writes them.
// A small entry is hashed and written right here: handing it over would cost
// more than the work.
class ArchiveDecoder
{
public:
    struct Decoded
    {
        bool complete = false; // every byte decoded: no decoding failure, no cancellation
        QString detail;        // the decoder's own words when decoding failed, for the log
        qint64 size = 0;
        HashingWriter::Result hashed;
    };

    // device: open for reading, not owned, outlives the decoder.
    explicit ArchiveDecoder(QIODevice *device);

    ArchiveReader &reader();
    // Where decode() takes the bytes from: the reader unless set; source is
    // not owned and outlives its use, null restores the reader.
    void setSource(ByteSource *source);
    // Decodes the current entry into output (null: hash only). size is what
    // the archive says it holds. Stops after a failed write, or as soon as
    // *cancelled turns true.
    Decoded decode(QIODevice *output, qint64 size, const std::atomic<bool> *cancelled = nullptr);

private:
    Decoded decodeHere(QIODevice *output, const std::atomic<bool> *cancelled);
    Decoded decodeHandingOver(QIODevice *output, const std::atomic<bool> *cancelled);

    QByteArray m_small;
    ArchiveReader m_reader;
    ByteSource *m_source = &m_reader;
    HashingWriter m_writer;
};
