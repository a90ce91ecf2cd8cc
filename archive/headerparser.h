#pragma once

#include "bytecursor.h"
#include "sevenzipfolder.h"

#include <QString>
#include <QVector>

#include <vector>

class QIODevice;
class SevenZipHeader;

// Reads the header of one archive into a SevenZipHeader; fails with the
// reason in its errorString().
class HeaderParser
{
public:
    HeaderParser(QIODevice *device, SevenZipHeader *result);

    bool read();

private:
    // A list of folders and the packed streams they read.
    struct StreamsInfo
    {
        quint64 packPosition = 0;
        quint64 packCount = 0;
        // Where the sizes are in the header: they are kept only once the
        // folders that use them are known to fit in memory.
        ByteCursor packSizeBytes{nullptr, 0};
        QVector<SevenZipFolder> folders;
        // Per folder: its CRC, if the header gives one, and its files.
        std::vector<bool> crcDefined;
        std::vector<quint32> crcs;
        std::vector<quint64> subStreams;
    };

    bool fail(const QString &reason);
    bool encrypted();
    bool cutShort();
    bool charge(quint64 items, quint64 cost);
    bool readNextHeader(QByteArray *header);
    bool decodeHeader(ByteCursor &bytes, QByteArray *header);
    bool decodeLzma(const SevenZipFolder &folder, QByteArray *decoded);
    bool parseHeader(ByteCursor &bytes);
    bool parseStreamsInfo(ByteCursor &bytes, StreamsInfo *streams);
    bool parsePackInfo(ByteCursor &bytes, StreamsInfo *streams);
    bool parseUnpackInfo(ByteCursor &bytes, StreamsInfo *streams);
    bool parseFolder(ByteCursor &bytes, SevenZipFolder *folder);
    bool parseBindings(ByteCursor &bytes, SevenZipFolder *folder);
    void placePackedStreams(StreamsInfo *streams);
    bool checkCoders(const SevenZipFolder &folder);
    bool parseSubStreamsInfo(ByteCursor &bytes, StreamsInfo *streams);
    bool parseSubStreamSizes(ByteCursor &bytes, StreamsInfo &streams);
    bool parseFilesInfo(ByteCursor &bytes);
    bool parseNames(ByteCursor &bytes, quint64 files);
    bool describeFolders(const StreamsInfo &streams);
    bool assignFiles(const std::vector<bool> &emptyStream, quint64 files);

    QIODevice *m_device;
    SevenZipHeader *m_result;
    quint64 m_fileSize = 0;
    // Packed streams lie between the start header and the next header.
    quint64 m_packedArea = 0;
    // What the header's parsed forms will cost, so far.
    quint64 m_memory = 0;
};
