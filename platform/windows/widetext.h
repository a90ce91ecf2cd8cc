#pragma once

#include <QString>

namespace Platform {

// The text as the wide, zero-terminated string Win32 takes; valid while text lives.
inline const wchar_t *wideText(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

} // namespace Platform
