#pragma once

#include "platform/registry.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

// Registry keys the installation writes or removes.
inline const QString kUninstallKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392_is1");
inline const QString kOldUninstallKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "6E90A4D7-21C3-4B5F-8D6A-C0F3B27E1149_is1");
inline const QString kChannelKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Zelto");

// A throw-away machine inside one temporary directory: the registry, HOME,
// every XDG directory and a desktop folder, with the environment (inherited by
// child processes) pointing there. Locations follow the rules for root or a
// user, whichever runs the test.
class InstallationTree
{
public:
    InstallationTree();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const;

    QString desktopDir() const;
    QString menuDir() const;
    QString autoStartDir() const;
    QString desktopShortcut() const;
    QString menuShortcut() const;
    QString autoStartEntry() const;

    // Points the environment at dir without creating anything.
    static void pointEnvironmentAt(const QString &dir);

private:
    QTemporaryDir m_dir;
};

QByteArray readAll(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// The raw (still escaped) values of a desktop entry's main group.
QMap<QString, QString> desktopEntryValues(const QString &path);
void verifyValidDesktopEntry(const QString &path);

// The key holds exactly these values, each with its registry type.
void verifyKeyValues(const Platform::RegistryKey &key, const QMap<QString, QVariant> &expected);
QStringList desktopFilesIn(const QString &dir);

// The messages of the log lines from byte offset on.
QStringList logMessages(const QString &logFile, qint64 offset = 0);
