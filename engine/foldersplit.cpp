#include "foldersplit.h"

#include "archivereader.h"

namespace {

qint64 dataPosition(QIODevice *device, quint32 index)
{
    ArchiveReader reader(device);
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return -1;
    // Passing entries without reading them decodes nothing.
    ArchiveEntry entry;
    for (quint32 i = 0; i <= index; ++i) {
        if (reader.next(&entry) != ArchiveReader::NextResult::Entry)
            return -1;
    }
    return reader.probeDataPosition();
}

} // namespace

quint32 secondFolderStart(QIODevice *device, const QVector<quint32> &dataEntries)
{
    if (dataEntries.size() < 2)
        return 0;
    const qint64 first = dataPosition(device, dataEntries.first());
    if (first < 0)
        return 0;
    // A folder holds consecutive data entries. A wrong answer costs time,
    // never correctness: a reader that starts inside a folder decodes its way
    // to the entry.
    int low = 1;
    int high = dataEntries.size();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (dataPosition(device, dataEntries.at(middle)) == first)
            low = middle + 1;
        else
            high = middle;
    }
    return low < dataEntries.size() ? dataEntries.at(low) : 0;
}
