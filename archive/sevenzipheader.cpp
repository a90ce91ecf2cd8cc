/*
 * Runs HeaderParser over the device and settles what its outcome means for the caller. The parser
 * fills the header directly, so whatever it gathered before a failure is cleared here.
 */
#include "sevenzipheader.h"

#include "headerparser.h"

#include <QIODevice>

#include <new>

SevenZipHeader SevenZipHeader::read(QIODevice *device)
{
    SevenZipHeader header;
    HeaderParser parser(device, &header);
    try {
        // The parser's own reason, if it left one, is kept over this general one.
        if (!parser.read() && header.m_error.isEmpty())
            header.m_error = QStringLiteral("malformed header");
    } catch (const std::bad_alloc &) {
        // Within the budget, yet more than the process may have: refused all the same.
        header.m_status = Status::Unreadable;
        header.m_error = QStringLiteral("out of memory reading the header");
    }
    if (header.m_status != Status::Read) {
        header.m_folders.clear();
        header.m_entryCount = 0;
    }
    device->seek(0);
    return header;
}

QVector<quint32> SevenZipHeader::folderStarts() const
{
    QVector<quint32> starts;
    for (const SevenZipFolder &folder : m_folders) {
        // Folders without files are skipped: if those with files begin at entries 2 and 5, the
        // result is 0 and 5.
        if (!folder.fileSizes.isEmpty())
            starts << (starts.isEmpty() ? 0 : folder.firstEntry);
    }
    return starts;
}
