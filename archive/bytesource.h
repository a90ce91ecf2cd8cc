#pragma once

#include <QString>

// Where a decoder's bytes come from: the current entry's, in order.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Fills data with the next bytes: the count, 0 at the end, -1 when they
    // cannot be decoded.
    virtual qint64 read(char *data, qint64 size) = 0;
    // Why the last read failed, for diagnostics.
    virtual QString errorString() const = 0;
};
