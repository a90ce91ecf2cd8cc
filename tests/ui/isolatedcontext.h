#pragma once

#include <QTemporaryDir>

// Points the installer context's registry and the XDG folders into a
// temporary tree before anything reads them.
class IsolatedContext
{
public:
    IsolatedContext();

private:
    QTemporaryDir m_root;
};
