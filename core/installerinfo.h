#pragma once

#include <QObject>
#include <QString>

#include <string>

// The installer context: product names, channel and the install directory
// the person chose. The process has one (instance()); the worker and
// registration are handed theirs. The support log is the process's own
// (Log::process()), not part of a context.
class InstallerInfo : public QObject
{
    Q_OBJECT
public:
    static InstallerInfo *instance();

    // Looks up a previous installation in the uninstall key, else chooses the
    // default folder. The program has one (instance()); tests build their own.
    explicit InstallerInfo(QObject *parent = nullptr);

    QString installPath() const;
    void setInstallPath(const QString &path);

    QString channel() const;
    QString productGuid() const;
    QString shortName() const;
    QString displayName() const;
    QString exeName() const;
    QString sdkExeName() const;
    QString launchExeName() const;

    // The product's uninstall key, always read and written in the 64-bit view.
    QString uninstallKeyPath() const;

private:
    struct Detached
    {
    };
    explicit InstallerInfo(Detached);
    static QString previousOrDefaultInstallPath(const QString &uninstallKey, const QString &defaultPath);

    bool m_detached = false;
    QString m_installPath;
    QString m_channel;
    QString m_productGuid;
    QString m_shortName;
    QString m_displayName;
    QString m_exeName;
    QString m_sdkExeName;
    QString m_launchExeName;
};

// True when the file system that holds path has at most 10485759 bytes
// (10 MiB - 1) free; false when that cannot be told.
bool isDiskAlmostFull(const std::wstring &path);
bool isAlmostFull(quint64 freeBytes);
