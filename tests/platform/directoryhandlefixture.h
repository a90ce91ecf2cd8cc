#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// What the directory-handle tests share: a work folder, a folder outside it
// that planted links point to, and the things a test plants.

// The kind of thing a test plants at a name.
enum class Plant { Nothing, File, ReadOnlyFile, Directory, LinkToFile, LinkToDirectory, Fifo };

QByteArray contentOf(const QString &path);
bool writeContent(const QString &path, const QByteArray &content);

class DirectoryFixture
{
public:
    // Empties the work folder and the outside one, which holds a "victim" file.
    bool reset();
    QString work(const QString &name = QString()) const;
    QString outside(const QString &name) const;
    QString root() const { return folder(); }
    // Puts what at name inside the work folder; links point outside it.
    bool plant(Plant what, const QString &name) const;

private:
    QString folder() const;

    QTemporaryDir m_root;
    // Each reset starts in a folder of its own: wine cannot remove a tree
    // holding a link to a folder (it removes the folder linked to instead).
    int m_round = 0;
};

// Made the system's own way (tests/platform/<system>/systemlinks.cpp).
namespace SystemLinks {

// A link at path to the absolute target: a symbolic link here, a junction
// for a folder and a symbolic link for a file on Windows.
bool make(const QString &target, const QString &path, bool toDirectory);
// Whether the system has FIFOs; makes one at path.
bool hasFifos();
bool makeFifo(const QString &path);
// Why this run cannot plant a link as someone else; empty when it can.
QString foreignUnavailable();
// A link to a folder planted by someone else, whom the handle must never trust.
bool makeForeign(const QString &target, const QString &path);

// Why this run cannot show what a handle does when its folder is moved
// away, or a tree holding a link to a folder is removed; empty when it can.
QString movedFolderUnseen();
QString folderLinkRemovalUnseen();

} // namespace SystemLinks
