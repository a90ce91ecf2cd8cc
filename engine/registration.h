#pragma once

#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class InstallerInfo;

// "EstimatedSize" of the uninstall entry in KiB: bytes / 1024, low 32 bits.
// None when the upper 32 bits of the byte count exceed 0x400, which no real
// installation reaches; the value is then left out.
std::optional<quint32> estimatedSizeKiB(quint64 bytesWritten);

// Makes an extracted installation known to the system and to itself, in this
// order: autostart (when wanted), channel in both registry views, uninstall
// entry, removal of the old uninstall entry, shortcuts, font, "user.ini" and
// "MyAppName.txt". The log lines say what each step really did. Every step
// runs; a registry value that could not be written (the system would not
// know the installation) fails the run afterwards, the other steps' results
// are ignored. Running it again rewrites everything in place. Nothing is
// written through a link.
class Registration
{
public:
    // payloadFiles: the manifest's names of the files the payload brought
    // ('\\' or '/' separated); the font step leaves such a file alone.
    Registration(const InstallerInfo &product, const QDir &installDir, const QStringList &payloadFiles = {});

    // False when a registry value could not be written; errorText() says why.
    bool run(quint64 bytesWritten, bool autoStart);
    // The ready-to-show reason of a failed run.
    QString errorText() const;

private:
    void writeAutoStart() const;
    void writeChannel();
    void writeUninstallEntry(quint64 bytesWritten);
    void removeOldUninstallEntry();
    // Keeps the first registry failure's reason.
    void noteRegistryFailure(const QString &reason);
    void createShortcuts() const;
    void replaceFont() const;
    void writeExtraFiles() const;

    // A file of the install directory in the system's own notation.
    QString nativePath(const QString &fileName) const;

    const InstallerInfo &m_product;
    QString m_dir;                // absolute, '/' separators, no trailing separator
    QSet<QString> m_payloadFiles; // '/' separated
    QString m_registryError;      // the system's words; empty while all went in
};
