#pragma once

#include "sevenzip.h"

#include <QStringList>

class QTextStream;

// The closing lines of make and check: what the payload holds and how it is packed.
struct PayloadSummary
{
    int files = 0;
    int directories = 0;
    qint64 bytes = 0;
    int folders = 0;       // 7z solid folders; -1 when unknown
    QStringList methods;   // coder chains in use, sorted
    qint64 packedSize = 0; // of the archive file

    // From 7zz's listing; without one, folders and methods stay unknown.
    static PayloadSummary of(const QString &archive, const std::optional<QVector<SevenZip::Entry>> &listing);
    void print(QTextStream &out) const;
};
