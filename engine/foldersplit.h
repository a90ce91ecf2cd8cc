#pragma once

#include <QVector>

class QIODevice;

// The indices of the entries that begin the archive's 7z folders after the
// first, in order, so that each folder can be decoded by a reader of its own;
// empty when the data is in one folder or it cannot be told.
// dataEntries: the indices of the entries that have data, in order. Readers
// over device probe where each entry's data lies; nothing is decoded.
QVector<quint32> folderStarts(QIODevice *device, const QVector<quint32> &dataEntries);
