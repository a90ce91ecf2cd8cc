#include "foldersplit.h"

#include "archivereader.h"

#include <QHash>

namespace {

// Where the data of the archive's data entries lie. Every probe reads the
// archive's header anew, so each answer is kept.
class Probe
{
public:
    Probe(QIODevice *device, const QVector<quint32> &dataEntries)
        : m_device(device)
        , m_dataEntries(dataEntries)
    {
    }

    qint64 position(int at)
    {
        const auto known = m_positions.constFind(at);
        if (known != m_positions.cend())
            return *known;
        return *m_positions.insert(at, probe(m_dataEntries.at(at)));
    }

private:
    qint64 probe(quint32 index) const
    {
        ArchiveReader reader(m_device);
        if (reader.open() != ArchiveReader::OpenResult::Opened)
            return -1;
        // Passing entries without reading them decodes nothing.
        return reader.skip(index) && reader.skip(1) ? reader.probeDataPosition() : -1;
    }

    QIODevice *m_device;
    const QVector<quint32> &m_dataEntries;
    QHash<int, qint64> m_positions;
};

// The first of [low, high) whose data does not start at position, high when none.
int folderEnd(Probe &probe, int low, int high, qint64 position)
{
    // Gallop from low, then halve.
    for (int step = 1; low < high; step *= 2) {
        const int at = qMin(low + step - 1, high - 1);
        if (probe.position(at) != position) {
            high = at;
            break;
        }
        low = at + 1;
    }
    while (low < high) {
        const int middle = (low + high) / 2;
        if (probe.position(middle) == position)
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
    Probe probe(device, dataEntries);
    // One folder is told in two probes.
    if (probe.position(0) < 0 || probe.position(count - 1) == probe.position(0))
        return QVector<quint32>();
    QVector<quint32> starts;
    // The packer cuts about eight folders alike: try where each would end if
    // it held as many entries as that, then as many as the last; two probes
    // when right.
    int length = qMax(1, count / 8);
    for (int first = 0; first < count;) {
        const qint64 position = probe.position(first);
        if (position < 0)
            return QVector<quint32>();
        const int expected = first + length;
        int low = first + 1;
        int high = count;
        if (expected - 1 >= low && expected - 1 < count) {
            if (probe.position(expected - 1) == position)
                low = expected;
            else
                high = expected - 1;
        }
        const int end = folderEnd(probe, low, high, position);
        length = end - first;
        first = end;
        if (first < count)
            starts << dataEntries.at(first);
    }
    return starts;
}
