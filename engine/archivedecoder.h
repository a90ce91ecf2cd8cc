#pragma once

#include "archivereader.h"
#include "hashingwriter.h"

#include <atomic>

class QIODevice;

// An archive reader with a hashing writer behind it: decodes the current
// entry's bytes on the calling thread while another hashes and writes them.
class ArchiveDecoder
{
public:
    struct Decoded
    {
        bool readable = false; // no decoding failure, no cancellation
        qint64 size = 0;
        HashingWriter::Result hashed;
    };

    // device: open for reading, not owned, outlives the decoder.
    explicit ArchiveDecoder(QIODevice *device);

    ArchiveReader &reader();
    // Decodes the current entry into output (null: hash only). Stops after a
    // failed write, or as soon as *cancelled turns true.
    Decoded decode(QIODevice *output, const std::atomic<bool> *cancelled = nullptr);

private:
    ArchiveReader m_reader;
    HashingWriter m_writer;
};
