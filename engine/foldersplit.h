#pragma once

#include <QVector>

class QIODevice;

// The index of the first entry outside the archive's first 7z folder, so that
// a second reader can decode the later folders while the first decodes the
// first one; 0 when the data is in one folder or it cannot be told.
// dataEntries: the indices of the entries that have data, in order. Readers
// over device probe where each entry's data lies; nothing is decoded.
quint32 secondFolderStart(QIODevice *device, const QVector<quint32> &dataEntries);
