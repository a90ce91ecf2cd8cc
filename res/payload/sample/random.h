#pragma once

#include <QByteArray>
#include <QtGlobal>

// splitmix64: tiny, fast and the same everywhere, which is all generated
// sample content needs.
class Random
{
public:
    explicit Random(const QByteArray &salt)
    {
        // FNV-1a turns the salt text into the start state.
        m_state = 14695981039346656037ull;
        for (const char c : salt)
            m_state = (m_state ^ quint8(c)) * 1099511628211ull;
    }

    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // A number in [low, high].
    qint64 between(qint64 low, qint64 high) { return low + qint64(next() % quint64(high - low + 1)); }

private:
    quint64 m_state;
};
