#include "foldersplit.h"

#include "archivereader.h"

namespace {

qint64 dataPosition(QIODevice *device, quint32 index)
{
    ArchiveReader reader(device);
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return -1;
    // Passing entries without reading them decodes nothing.
    return reader.skip(index) && reader.skip(1) ? reader.probeDataPosition() : -1;
}

// The first of dataEntries[low, high) whose data does not start at position,
// high when none.
int folderEnd(QIODevice *device, const QVector<quint32> &dataEntries, int low, int high, qint64 position)
{
    const auto inFolder = [&](int at) { return dataPosition(device, dataEntries.at(at)) == position; };
    // Gallop from low, then halve.
    for (int step = 1; low < high; step *= 2) {
        const int probe = qMin(low + step - 1, high - 1);
        if (!inFolder(probe)) {
            high = probe;
            break;
        }
        low = probe + 1;
    }
    while (low < high) {
        const int middle = (low + high) / 2;
        if (inFolder(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace

QVector<quint32> folderStarts(QIODevice *device, const QVector<quint32> &dataEntries)
{
    // A wrong answer costs time, never correctness: a reader that starts
    // inside a folder decodes its way to the entry.
    const int count = dataEntries.size();
    if (count < 2)
        return QVector<quint32>();
    qint64 position = dataPosition(device, dataEntries.first());
    // Each probe reads the archive's header anew: one folder is told in two.
    if (position < 0 || dataPosition(device, dataEntries.last()) == position)
        return QVector<quint32>();
    QVector<quint32> starts;
    int first = 0;
    int length = 1;
    while (first < count) {
        // The packer makes folders alike: try where this one would end if it
        // held as many entries as the last, which takes two probes when right.
        const int expected = first + length;
        int low = first + 1;
        int high = count;
        if (expected - 1 >= low && expected - 1 < count) {
            if (dataPosition(device, dataEntries.at(expected - 1)) == position)
                low = expected;
            else
                high = expected - 1;
        }
        const int end = folderEnd(device, dataEntries, low, high, position);
        length = end - first;
        first = end;
        if (first >= count)
            break;
        starts << dataEntries.at(first);
        position = dataPosition(device, dataEntries.at(first));
        if (position < 0)
            return QVector<quint32>();
    }
    return starts;
}
