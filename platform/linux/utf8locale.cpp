/*
 * Switches the calling thread to the C.UTF-8 character locale for the object's lifetime, or
 * changes nothing when that locale cannot be created.
 */
#include "utf8locale.h"

#include <clocale>

#include <locale.h>

namespace Platform {

Utf8Locale::Utf8Locale()
    : m_locale(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr)))
    , m_previous(m_locale ? ::uselocale(static_cast<locale_t>(m_locale)) : nullptr)
{
}

Utf8Locale::~Utf8Locale()
{
    // The previous locale is restored first, since one still in use must not be freed.
    if (!m_locale)
        return;
    ::uselocale(static_cast<locale_t>(m_previous));
    ::freelocale(static_cast<locale_t>(m_locale));
}

} // namespace Platform
