#pragma once

#include "sevenzipfolder.h"

#include <QString>

#include <lzma.h>

// liblzma's raw decoder set up for one LZMA or LZMA2 coder of a 7z folder.
class LzmaStream
{
public:
    // outputSize: all it will produce; a dictionary beyond it would never
    // be filled, so it is held to that.
    LzmaStream(const SevenZipFolder::Coder &coder, quint64 outputSize);
    ~LzmaStream();
    LzmaStream(const LzmaStream &) = delete;
    LzmaStream &operator=(const LzmaStream &) = delete;

    // Starts anew for another stream of the same coder; liblzma keeps its
    // dictionary when the size is the same, so no fresh pages are touched.
    void restart(const SevenZipFolder::Coder &coder, quint64 outputSize);

    // Why it could not be set up; empty when it is.
    QString errorString() const { return m_error; }

    // The packed bytes to decode next; they must stay valid while used.
    void setInput(const uchar *data, std::size_t size);
    std::size_t inputLeft() const { return m_stream.avail_in; }
    // One pass of liblzma over the input into at most size bytes of data:
    // its verdict, and the bytes produced in *produced.
    lzma_ret decode(char *data, std::size_t size, std::size_t *produced);

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    QString m_error;
};
