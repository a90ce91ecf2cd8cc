#include "utf8locale.h"

namespace Platform {

// libarchive on Windows keeps a 7z archive's names in UTF-16 and converts
// through code pages, not the C library's locale; the archive layer asks for
// the wide names. Nothing to switch.
Utf8Locale::Utf8Locale()
    : m_locale(nullptr)
    , m_previous(nullptr)
{
}

Utf8Locale::~Utf8Locale() = default;

} // namespace Platform
