#pragma once

#include "log.h"

#include <QObject>
#include <QString>

#include <string>

// The process-wide installer context: product names, channel, install
// directory and the support log. The GUI thread changes the install directory
// only before the worker starts, so the getters need no lock.
class InstallerInfo : public QObject
{
    Q_OBJECT
public:
    static InstallerInfo *instance();

    // Looks up a previous installation in the uninstall key, else chooses the
    // default folder. The program has one (instance()); tests build their own.
    explicit InstallerInfo(QObject *parent = nullptr);
    ~InstallerInfo() override;

    QString installPath() const;
    void setInstallPath(const QString &path);

    QString channel() const;
    QString productGuid() const;
    QString shortName() const;
    QString displayName() const;
    QString exeName() const;
    QString sdkExeName() const;
    QString launchExeName() const;

    bool openLog();
    void writeLog(const char *file, int line, const char *function, const QString &message);

    // The product's uninstall key, always read and written in the 64-bit view.
    QString uninstallKeyPath() const;

private:
    struct Detached {};
    explicit InstallerInfo(Detached);
    static QString previousOrDefaultInstallPath(const QString &uninstallKey,
                                                const QString &defaultPath);

    bool m_detached = false;
    QString m_installPath;
    QString m_channel;
    QString m_productGuid;
    QString m_shortName;
    QString m_displayName;
    QString m_exeName;
    QString m_sdkExeName;
    QString m_launchExeName;
    Log m_log;
};

// True when the file system that holds path has at most 10485759 bytes
// (10 MiB - 1) free; false when that cannot be told.
bool isDiskAlmostFull(const std::wstring &path);
bool isAlmostFull(quint64 freeBytes);

// Every log line names its own source file, line and function.
#define TARVIK_LOG(message)                                                              \
    InstallerInfo::instance()->writeLog(__FILE__, __LINE__,                              \
                                        qualifiedFunctionName(__PRETTY_FUNCTION__).constData(), \
                                        (message))
