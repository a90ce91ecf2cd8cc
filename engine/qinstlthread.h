#pragma once

#include "payloadmanifest.h"

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QThread>

class PayloadExtractor;

// Whether the installed application is to start with the system. The window
// sets it before it starts the worker; the worker and the final launch read it.
extern bool autoStartEnabled;

// Where the worker finds the payload: the embedded pair unless a test says otherwise.
struct PayloadSource
{
    QString archivePath = QStringLiteral(":/res/resource/") + QLatin1String(PayloadManifest::kArchiveName);
    QString manifestPath = QStringLiteral(":/res/json/") + QLatin1String(PayloadManifest::kManifestName);
};

// The one thread that installs: extracts and verifies the payload into the
// install directory of InstallerInfo, then registers the installation. It
// runs to success or to its first failure and reports through its signals,
// emitted from its own thread. Only one may run at a time: it makes the
// install directory the process's current one while it extracts.
class QInstlThread : public QThread
{
    Q_OBJECT
public:
    explicit QInstlThread(QObject *parent = nullptr);
    explicit QInstlThread(const PayloadSource &source, QObject *parent = nullptr);

    // Bytes of the files written by the last run; read after it finished.
    quint64 bytesWritten() const;

signals:
    // Percentage of the archive's entries done, 1 to 100, each at most once.
    void displayProgress(int percent);
    // Ready-to-show text of a failure; instlFailed() follows at once.
    void errorInstlNotify(const QString &text);
    void instlFinished();
    void instlFailed();

protected:
    void run() override;

private:
    bool loadFileMd5();
    bool extractEntries(PayloadExtractor *extractor);
    void failExtraction(const PayloadExtractor &extractor);
    void fail(const QString &text);

    PayloadSource m_source;
    bool m_fileMd5Loaded = false;
    QDir m_installDir{QString()};
    QJsonObject m_fileMd5;
    quint64 m_bytesWritten = 0;
};
