#pragma once

#include <QStringList>
#include <QtGlobal>

#include <vector>

// The processor time the decoding threads spend, by folder: shown after an
// extraction when asked for, and the benchmark models machines with more
// cores than the one it runs on from it. Each thread works for one folder
// at a time (none at first); a thread started by WorkerThread works for the
// folder of the thread that started it.
class CpuTally
{
public:
    enum class Kind {
        Folder, // a folder thread's time for one folder
        Block,  // one independent block of a folder's stream
        Thread, // a WorkerThread's whole life less the blocks it decoded
        Caller, // the thread that takes the entries and moves them into place
    };
    static constexpr int kNoFolder = -1;

    struct Record
    {
        Kind kind;
        int folder;
        qint64 micros;
    };

    // Adds micros of kind for the calling thread's folder. A Thread record
    // leaves out the Block records the calling thread added, so that each
    // block thread's work is counted once and its remainder stands alone.
    static void add(Kind kind, qint64 micros) noexcept;
    // All records so far, in the order added; the tally starts empty again.
    static std::vector<Record> take();
    // The records as log lines: one per folder, then the threads that
    // worked for no folder and the caller.
    static QStringList lines(const std::vector<Record> &records);

    // The folder the calling thread works for.
    static int currentFolder();
    static void setCurrentFolder(int folder);

    // The calling thread works for folder until the scope ends, and its
    // processor time meanwhile is added as kind.
    class Scope
    {
    public:
        Scope(Kind kind, int folder);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        const Kind m_kind;
        const int m_outerFolder;
        const qint64 m_start;
    };
};
