/*
 * Makes the links and FIFOs of the tests with Linux calls, and reports through an empty string
 * that a test can run here.
 */
#include "directoryhandlefixture.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace SystemLinks {

bool make(const QString &target, const QString &path, bool toDirectory)
{
    Q_UNUSED(toDirectory)
    return QFile::link(target, path);
}

bool hasFifos()
{
    return true;
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

QString foreignUnavailable()
{
    return ::geteuid() == 0 ? QString() : QStringLiteral("giving a link to another owner needs root");
}

bool makeForeign(const QString &target, const QString &path)
{
    // lchown changes the owner of the link itself; chown would follow it and change the target.
    return make(target, path, true) && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

QString movedFolderUnseen()
{
    return QString();
}

QString folderLinkRemovalUnseen()
{
    return QString();
}

} // namespace SystemLinks
