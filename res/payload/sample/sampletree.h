#pragma once

#include <QDir>
#include <QString>

// A directory tree of generated files. A file's bytes depend only on its path,
// size and binary share, so the same calls give the same tree everywhere.
class SampleTree
{
public:
    explicit SampleTree(const QString &root);

    // Starts from an empty root directory.
    bool reset();
    bool addDir(const QString &path);
    // binaryPercent: share of 4 KiB blocks filled with random bytes, which do
    // not compress; the other blocks hold text, which does.
    bool addFile(const QString &path, qint64 size, int binaryPercent);
    // Copies a built program and keeps it executable.
    bool addProgram(const QString &path, const QString &source);
    // Gives every entry the same modification time, directories the same mode.
    bool finish();

    QString errorString() const { return m_error; }

private:
    bool makeParent(const QString &path);
    bool fail(const QString &what, const QString &path);

    QDir m_root;
    QString m_error;
};
