#pragma once

#include "foldersource.h"
#include "lzma2blocks.h"

#include <QByteArray>

#include <memory>

// A 7z folder of one LZMA2 coder whose stream is in independent blocks, as
// 7-Zip writes it on several threads, decoded a block a thread.
class Lzma2Folder : public FolderSource
{
public:
    // The folder's decoder as share allows, or null when the folder is not
    // that or is better decoded as it comes (see Lzma2Blocks::open).
    static std::unique_ptr<Lzma2Folder> open(const QString &archivePath, const SevenZipFolder &folder,
                                             const BlockShare &share);

    explicit Lzma2Folder(std::unique_ptr<Lzma2Blocks> blocks);

    void startFile(qint64 size) override;
    qint64 read(char *data, qint64 size) override;
    QString errorString() const override;
    int threads() const { return m_blocks->threads(); }

private:
    bool nextBlock();
    qint64 fail(const QString &error);

    const std::unique_ptr<Lzma2Blocks> m_blocks;
    QByteArray m_block;
    int m_at = 0;
    qint64 m_fileLeft = 0;
    bool m_failed = false;
    QString m_error;
};
