#pragma once

#include <QByteArray>
#include <QVector>

// One 7z folder as its header describes it: coders whose streams are bound
// into a chain, packed streams decoded together into the data of several
// files. In-streams and out-streams are numbered across the coders in order.
struct SevenZipFolder
{
    struct Coder
    {
        quint64 method = 0;
        int inStreams = 1; // packed side
        int outStreams = 1;
        QByteArray properties;

        // The dictionary of an LZMA or LZMA2 coder, the model of a PPMd
        // coder, 0 for the others; their properties' sizes checked.
        quint64 modelSize() const;
    };

    // A coder's in-stream fed by another's out-stream.
    struct BindPair
    {
        int in = 0;
        int out = 0;
    };

    // A packed stream: the in-stream it feeds and where it lies in the archive.
    struct Packed
    {
        int in = 0;
        quint64 offset = 0;
        quint64 size = 0;
    };

    QVector<Coder> coders;
    QVector<BindPair> bindPairs;  // by in-stream
    QVector<Packed> packed;       // in the archive's order
    QVector<quint64> unpackSizes; // per out-stream
    int mainOut = 0;              // the out-stream no coder reads: the folder's data
    QVector<quint64> fileSizes;   // the files it holds, in order
    quint32 firstEntry = 0;       // the entry that takes its first file

    quint64 decodedSize() const { return unpackSizes.value(mainOut); }
    int inStreamCount() const;
    int firstInStream(int coder) const;
    int firstOutStream(int coder) const;
    // The out-stream bound to an in-stream, or -1.
    int boundOut(int in) const;
    // The coder whose out-stream feeds an in-stream, or -1.
    int coderFeeding(int in) const;
    // The packed stream feeding an in-stream, or -1.
    int packedIndex(int in) const;
    // What decoding it holds in memory beyond fixed buffers: dictionaries
    // as far as the output can fill them, PPMd models, and BCJ2's call and
    // jump streams at their decoded size, which libarchive reads whole
    // (Bcj2Folder holds only a few blocks of them).
    quint64 workingMemory() const;
};
