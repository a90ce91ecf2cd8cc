#pragma once

#include <QByteArray>
#include <QString>

// A stream decoded on other threads, handed to its reader block by block in
// order.
class DecodedBlocks
{
public:
    virtual ~DecodedBlocks() = default;
    // Takes the reader's previous block back and hands it the next, waiting
    // for it: false at the stream's end, with error() empty at its declared end.
    virtual bool next(QByteArray *block) = 0;
    // Read once next() has said the stream ended.
    virtual QString error() const = 0;
};
