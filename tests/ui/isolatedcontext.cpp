/*
 * Points the registry, home and XDG variables into one temporary tree, so later readers find only
 * that.
 */
#include "isolatedcontext.h"

#include <QFile>

IsolatedContext::IsolatedContext()
{
    const QByteArray root = QFile::encodeName(m_root.path());
    qputenv("TARVIK_REGISTRY_DIR", root + "/registry");
    qputenv("HOME", root + "/home");
    qputenv("XDG_DATA_HOME", root + "/home/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/home/.config");
}
