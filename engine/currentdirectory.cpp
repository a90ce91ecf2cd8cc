/*
 * Records the working directory at construction; the destructor returns there only if the last
 * enter() succeeded and restore() has not run since.
 */
#include "currentdirectory.h"

#include <QDir>

CurrentDirectory::CurrentDirectory()
    : m_previous(QDir::currentPath())
{
}

CurrentDirectory::~CurrentDirectory()
{
    if (m_entered)
        restore();
}

bool CurrentDirectory::enter(const QString &path)
{
    m_entered = QDir::setCurrent(path);
    return m_entered;
}

bool CurrentDirectory::restore()
{
    m_entered = false;
    return QDir::setCurrent(m_previous);
}
