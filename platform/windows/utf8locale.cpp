#include "utf8locale.h"

namespace Platform {

// libarchive on Windows converts names through code pages, not the C
// library's locale, and the archive layer asks it for UTF-8 names
// directly; nothing to switch.
Utf8Locale::Utf8Locale()
    : m_locale(nullptr)
    , m_previous(nullptr)
{
}

Utf8Locale::~Utf8Locale() = default;

} // namespace Platform
