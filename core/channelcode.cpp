#include "channelcode.h"

#include <cstring>

// Exported (see the executable's dynamic list) and kept in initialised data,
// so the packaging step can find and rewrite it in the file.
__attribute__((used, visibility("default"))) char channelCode[kChannelCodeSize] = "guanwang";

QString channelFromBuffer(const char *buffer, std::size_t size)
{
    const void *end = std::memchr(buffer, '\0', size);
    const std::size_t length = end ? std::size_t(static_cast<const char *>(end) - buffer) : size;
    return QString::fromUtf8(buffer, int(length));
}
