#pragma once

#include "bytesource.h"

// A 7z folder decoded here rather than by libarchive, served file by file.
class FolderSource : public ByteSource
{
public:
    // The next reads serve the folder's next size bytes, then 0.
    virtual void startFile(qint64 size) = 0;
};
