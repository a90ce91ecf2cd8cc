#pragma once

#include <QtGlobal>

// The 7z method ids the archive layer tells apart, as the header spells them.
namespace SevenZipMethod {

constexpr quint64 kCopy = 0x00;
constexpr quint64 kLzma2 = 0x21;
constexpr quint64 kLzma = 0x030101;
constexpr quint64 kPpmd = 0x030401;
constexpr quint64 kBcj2 = 0x0303011B;
constexpr quint64 kAes = 0x06F10701;

} // namespace SevenZipMethod
