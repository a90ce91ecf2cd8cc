#pragma once

#include <QString>
#include <QTemporaryDir>

// Everything the installer reads from the environment to decide where it
// writes: the registry, HOME, every XDG directory (data, config, cache, the
// system lists and the runtime directory), and the sudo user, cleared. Child
// processes inherit it, so a test never writes outside its own tree, as root
// too.
namespace TestEnvironment {

// Points this process's environment into root, creating the folders.
void isolate(const QString &root);

} // namespace TestEnvironment

// A throw-away tree that the environment points at for the object's lifetime.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const;

private:
    QTemporaryDir m_dir;
};
