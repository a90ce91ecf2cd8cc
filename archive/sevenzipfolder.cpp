/*
 * Answers questions about how a folder's coders are wired and how much memory decoding takes.
 * Streams are numbered across all coders, so a coder's first stream is the sum of the counts
 * before it, and lookups go from an in-stream through bindPairs or packed to what feeds it.
 * workingMemory() builds on these lookups and on modelSize().
 */
#include "sevenzipfolder.h"

#include "sevenzipmethod.h"

#include <QtEndian>

namespace {

quint64 saturatingAdd(quint64 a, quint64 b)
{
    // ~b is the room left above b, so the test itself cannot overflow.
    return a > ~b ? ~quint64(0) : a + b;
}

} // namespace

quint64 SevenZipFolder::Coder::modelSize() const
{
    switch (method) {
    case SevenZipMethod::kLzma:
    case SevenZipMethod::kPpmd:
        // Byte 0 holds other parameters; the size is the four bytes after it, so at least five
        // must be present.
        return qFromLittleEndian<quint32>(properties.constData() + 1);
    case SevenZipMethod::kLzma2: {
        const int bits = quint8(properties.at(0));
        // Even values give powers of two, odd ones half as much again: 24 gives 2 << 23, 16 MiB,
        // and 25 gives 3 << 23, 24 MiB. 40 stands for 4 GiB less one byte.
        return bits == 40 ? 0xFFFFFFFFu : quint64(2 | (bits & 1)) << (bits / 2 + 11);
    }
    default:
        return 0;
    }
}

int SevenZipFolder::inStreamCount() const
{
    return firstInStream(coders.size());
}

int SevenZipFolder::firstInStream(int coder) const
{
    int in = 0;
    for (int i = 0; i < coder; ++i)
        in += coders.at(i).inStreams;
    return in;
}

int SevenZipFolder::firstOutStream(int coder) const
{
    int out = 0;
    for (int i = 0; i < coder; ++i)
        out += coders.at(i).outStreams;
    return out;
}

int SevenZipFolder::boundOut(int in) const
{
    for (const BindPair &pair : bindPairs) {
        if (pair.in == in)
            return pair.out;
    }
    return -1;
}

int SevenZipFolder::coderFeeding(int in) const
{
    const int out = boundOut(in);
    if (out < 0)
        return -1;
    int first = 0;
    for (int i = 0; i < coders.size(); ++i) {
        // With coders of 1 and 2 out-streams, out-stream 2 fails 2 < 1, then passes 2 < 3 and
        // belongs to coder 1.
        if (out < first + coders.at(i).outStreams)
            return i;
        first += coders.at(i).outStreams;
    }
    return -1;
}

int SevenZipFolder::packedIndex(int in) const
{
    for (int i = 0; i < packed.size(); ++i) {
        if (packed.at(i).in == in)
            return i;
    }
    return -1;
}

quint64 SevenZipFolder::workingMemory() const
{
    quint64 memory = 0;
    for (const Coder &coder : coders) {
        const quint64 model = coder.modelSize();
        // A dictionary fills only as far as the output goes; a model does not.
        memory += coder.method == SevenZipMethod::kPpmd ? model : qMin(model, decodedSize());
    }
    // The sizes added above fit in 32 bits each; unpack sizes use all 64, hence the saturating sum
    // here.
    for (int coder = 0; coder < coders.size(); ++coder) {
        if (coders.at(coder).method != SevenZipMethod::kBcj2)
            continue;
        // Past the main stream; the range coder's is packed, bound to nothing.
        const int firstIn = firstInStream(coder);
        for (int in = firstIn + 1; in < firstIn + coders.at(coder).inStreams; ++in) {
            const int out = boundOut(in);
            if (out >= 0)
                memory = saturatingAdd(memory, unpackSizes.value(out));
        }
    }
    return memory;
}
