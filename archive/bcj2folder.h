#pragma once

#include "decodedblocks.h"
#include "lzma2blocks.h"
#include "foldersource.h"
#include "packedstream.h"
#include "sevenzipfolder.h"

#include <QByteArray>

#include <memory>

// Decodes a 7z folder of BCJ2 over an LZMA or LZMA2 main stream, an LZMA or
// LZMA2 call and jump stream each and a raw range coder stream, the way
// 7-Zip packs programs, on several cores: each of the three LZMA streams on
// a thread of its own into a bounded queue, the conversion on the reading
// thread. A main LZMA2 stream in independent blocks is decoded a block a
// thread. What it holds is bounded by the dictionaries and the queues or
// blocks in flight, whatever the size of the programs.
class Bcj2Folder : public FolderSource
{
public:
    // Packed streams it holds open at once: the three LZMA streams' and the
    // range coder's (a main stream in blocks holds its own per thread).
    static constexpr int kPackedStreams = 4;

    // Whether the folder has exactly that layout.
    static bool supports(const SevenZipFolder &folder);

    // folder: supported. Starts decoding at once, the main stream's blocks
    // as mainShare allows.
    Bcj2Folder(const QString &archivePath, const SevenZipFolder &folder, const BlockShare &mainShare = {});
    // Stops its threads and waits for them.
    ~Bcj2Folder() override;
    Bcj2Folder(const Bcj2Folder &) = delete;
    Bcj2Folder &operator=(const Bcj2Folder &) = delete;

    void startFile(qint64 size) override;
    qint64 read(char *data, qint64 size) override;
    QString errorString() const override;
    // Threads decoding the main stream: 1 unless it is in blocks.
    int mainThreads() const { return m_mainThreads; }

private:
    // A call or jump stream and the block the reader is at.
    struct SideStream
    {
        std::unique_ptr<DecodedBlocks> queue;
        QByteArray block;
        int at = 0;
    };

    bool begin();
    qint64 convert(uchar *out, qint64 size);
    bool nextBlock();
    bool convertJump(quint8 opcode, quint8 context);
    bool takeOperand(SideStream *side, const QString &endText, uchar *operand);
    bool normalize();
    bool rcByte(quint8 *byte);
    bool fail(const QString &error);

    std::unique_ptr<DecodedBlocks> m_main;
    int m_mainThreads = 1;
    SideStream m_call;
    SideStream m_jump;

    // The reading thread's side.
    std::unique_ptr<PackedStream> m_rc;
    const uchar *m_rcAt = nullptr;
    const uchar *m_rcEnd = nullptr;
    quint32 m_range = 0;
    quint32 m_code = 0;
    quint16 m_probs[2 + 256];

    QByteArray m_block;
    int m_blockAt = 0;
    quint64 m_outPos = 0;
    quint64 m_outSize = 0;
    quint8 m_prev = 0;
    quint8 m_operand[4] = {};
    int m_pending = 0;
    qint64 m_fileLeft = 0;
    bool m_begun = false;
    bool m_failed = false;
    QString m_error;
};
