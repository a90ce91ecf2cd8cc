/*
 * Gives each reset() a new numbered folder in one temporary directory, with a work and an outside
 * folder side by side, and plants entries in the work folder. Every path is built from the current
 * round, so a path kept from before a reset() points into the old folder.
 */
#include "directoryhandlefixture.h"

#include <QDir>
#include <QFile>

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool DirectoryFixture::reset()
{
    ++m_round;
    return m_root.isValid() && QDir().mkpath(work()) && QDir().mkpath(outside(QString()))
           && writeContent(outside(QStringLiteral("victim")), "victim");
}

QString DirectoryFixture::folder() const
{
    return m_root.path() + QLatin1Char('/') + QString::number(m_round);
}

QString DirectoryFixture::work(const QString &name) const
{
    // After the first reset, "a" gives <root>/1/work/a and an empty name <root>/1/work, without a
    // trailing slash.
    return folder() + QStringLiteral("/work") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
}

QString DirectoryFixture::outside(const QString &name) const
{
    return folder() + QStringLiteral("/outside/") + name;
}

bool DirectoryFixture::plant(Plant what, const QString &name) const
{
    switch (what) {
    case Plant::Nothing:
        return true;
    case Plant::File:
        return writeContent(work(name), "old");
    case Plant::ReadOnlyFile:
        return writeContent(work(name), "old")
               && QFile::setPermissions(work(name), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    case Plant::Directory:
        return QDir().mkdir(work(name));
    case Plant::LinkToFile:
        return SystemLinks::make(outside(QStringLiteral("victim")), work(name), false);
    case Plant::LinkToDirectory:
        return SystemLinks::make(outside(QString()), work(name), true);
    case Plant::Fifo:
        return SystemLinks::makeFifo(work(name));
    }
    return false;
}
