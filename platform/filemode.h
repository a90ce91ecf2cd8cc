#pragma once

#include <QtGlobal>

namespace Platform {

// The access a file or folder gets. Linux keeps its Unix permission bits
// (never setuid, setgid or sticky, whatever is asked); Windows keeps only
// whether it is read-only.
class FileMode
{
public:
    // Read by everyone, written by the owner.
    static const FileMode Regular;
    // Also run or entered by everyone: programs and folders.
    static const FileMode Executable;
    // The owner's alone (a folder made private is also entered by the owner alone).
    static const FileMode Private;

    // No access at all (what a missing entry has).
    constexpr FileMode() = default;

    // A mode as an archive entry stores it in Unix bits; see entryPermissions().
    static constexpr FileMode fromUnixBits(quint32 bits) { return FileMode(bits); }
    constexpr quint32 unixBits() const { return m_bits; }

    // Nobody may write to it: the read-only attribute's counterpart.
    constexpr bool isReadOnly() const { return (m_bits & 0222) == 0; }

    constexpr bool operator==(FileMode other) const { return m_bits == other.m_bits; }
    constexpr bool operator!=(FileMode other) const { return m_bits != other.m_bits; }

private:
    explicit constexpr FileMode(quint32 bits)
        : m_bits(bits)
    {
    }
    quint32 m_bits = 0;
};

inline constexpr FileMode FileMode::Regular{0644};
inline constexpr FileMode FileMode::Executable{0755};
inline constexpr FileMode FileMode::Private{0600};

} // namespace Platform
