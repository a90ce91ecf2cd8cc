/*
 * Drives liblzma's raw decoder, which finds no settings in the stream and so takes them from the
 * coder's properties. The constructor goes through restart(), so first use and reuse share one
 * path; after it errorString() must be empty before decoding. setInput() and decode() then work on
 * m_stream, which remembers how far the input has been used.
 */
#include "lzmastream.h"

#include "sevenzipmethod.h"

#include <cstdlib>

LzmaStream::LzmaStream(const SevenZipFolder::Coder &coder, quint64 outputSize)
{
    restart(coder, outputSize);
}

void LzmaStream::restart(const SevenZipFolder::Coder &coder, quint64 outputSize)
{
    m_error.clear();
    lzma_filter filters[2] = {{coder.method == SevenZipMethod::kLzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t *>(coder.properties.constData()),
                               std::size_t(coder.properties.size()))
        != LZMA_OK) {
        m_error = QStringLiteral("bad LZMA properties");
        return;
    }
    auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
    // A 64 MiB dictionary for 1 MiB of output becomes 1 MiB; 100 bytes of output still get
    // liblzma's minimum.
    options->dict_size = quint32(qMax<quint64>(LZMA_DICT_SIZE_MIN, qMin<quint64>(options->dict_size, outputSize)));
    const lzma_ret status = lzma_raw_decoder(&m_stream, filters);
    // lzma_properties_decode() allocated the options and the decoder no longer needs them, whether
    // or not it was set up.
    std::free(filters[0].options);
    if (status != LZMA_OK)
        m_error = QStringLiteral("LZMA decoder unavailable");
}

LzmaStream::~LzmaStream()
{
    lzma_end(&m_stream);
}

void LzmaStream::setInput(const uchar *data, std::size_t size)
{
    m_stream.next_in = data;
    m_stream.avail_in = size;
}

lzma_ret LzmaStream::decode(char *data, std::size_t size, std::size_t *produced)
{
    m_stream.next_out = reinterpret_cast<uint8_t *>(data);
    m_stream.avail_out = size;
    const lzma_ret status = lzma_code(&m_stream, LZMA_RUN);
    *produced = size - m_stream.avail_out;
    return status;
}
