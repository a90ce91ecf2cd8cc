#pragma once

#include "archivedecoder.h"

#include <QIODevice>

#include <atomic>
#include <functional>
#include <memory>

// A thread's reader of the archive, kept from folder to folder while it can
// get to the next one for nothing. libarchive passes entries unread at no
// cost only until it has decoded a folder; after that, passing an entry
// decodes it, so the reader is opened anew instead.
class ReaderCursor
{
public:
    // archive: the thread's own device, not yet open; opened counts every
    // reader opened, shared with the other threads.
    ReaderCursor(std::unique_ptr<QIODevice> archive, std::atomic<int> &opened);

    // Brings the reader to the entry index: false when it cannot be opened
    // or brought there. The caller lists entries from there and says what
    // became of the folder with folderDone() or drop().
    bool reach(quint32 index);
    ArchiveDecoder &decoder() { return *m_decoder; }
    // The entry reached was listed: the reader is at the one after.
    void listed() { ++m_next; }
    // The folder's entries were all listed; decodedHere: their bytes came
    // from elsewhere, libarchive decoded nothing of them.
    void folderDone(bool decodedHere);
    // The reader failed or stopped inside a folder: it starts anew for the next.
    void drop() { m_decoder.reset(); }

private:
    bool goesOn(quint32 index) const;

    std::unique_ptr<QIODevice> m_archive;
    std::atomic<int> &m_opened;
    std::unique_ptr<ArchiveDecoder> m_decoder;
    quint32 m_next = 0; // the entry it would list next
    // libarchive has decoded a folder itself: passing entries costs from now on.
    bool m_decoded = false;
    // It has just decoded a whole folder itself: it goes on to the next one
    // without passing anything.
    bool m_atFolderEnd = false;
};
