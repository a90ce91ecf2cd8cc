#pragma once

namespace Platform {

// While alive, the C library of the calling thread treats multibyte text as
// UTF-8, whatever locale the process runs in. libarchive converts the UTF-16
// names of a 7z archive through it; under "C" non-ASCII names would be lost.
class Utf8Locale
{
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    void *m_locale;
    void *m_previous;
};

} // namespace Platform
