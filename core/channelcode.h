#pragma once

#include <QString>

#include <cstddef>

// The per-download distribution channel. The packaging step patches these
// bytes in the executable file (found by name in the dynamic symbol table):
// UTF-8 text ending at the first zero byte, so at most 23 bytes of text.
inline constexpr std::size_t kChannelCodeSize = 24;
extern "C" char channelCode[kChannelCodeSize];

// The text of a channel buffer; a buffer without a zero byte gives all of its
// bytes, never more.
QString channelFromBuffer(const char *buffer, std::size_t size);
