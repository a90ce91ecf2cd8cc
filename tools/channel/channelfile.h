#pragma once

#include "core/channelcode.h"

#include <QString>

#include <optional>

// The channel buffer of a built installer, read and rewritten in the file.
namespace ChannelFile {

inline constexpr int kBufferSize = int(kChannelCodeSize);
inline constexpr int kMaxCodeBytes = kBufferSize - 1; // room for the terminating zero

std::optional<QString> read(const QString &installer, QString *error);

// What to do with a signed Windows installer: any patch breaks its signature.
enum class SignedInstaller { Refuse, DropSignature };

// Writes code (1 to 23 bytes of printable characters) and zero padding into a
// copy of the installer, then renames the copy over it, so a failure never
// leaves a half-written installer. The installer keeps its owner and mode.
// Dropping a signature removes the certificate table and fixes the header's
// checksum; *signatureDropped says whether there was one.
bool write(const QString &installer, const QString &code, SignedInstaller signedInstaller, QString *error,
           bool *signatureDropped = nullptr);

} // namespace ChannelFile
