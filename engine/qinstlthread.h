#pragma once

#include "payloadmanifest.h"

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QThread>

class InstallerInfo;
class PayloadExtractor;

// Where the worker finds the payload: the embedded pair unless a test says otherwise.
struct PayloadSource
{
    QString archivePath = QStringLiteral(":/res/resource/") + QLatin1String(PayloadManifest::kArchiveName);
    QString manifestPath = QStringLiteral(":/res/json/") + QLatin1String(PayloadManifest::kManifestName);
};

// What one run installs: the directory, and whether the installed
// application is to start with the system.
struct InstallRequest
{
    QString directory;
    bool autoStart = false;
};

// The one thread that installs: extracts and verifies the payload into the
// request's directory, then registers the installation as the given product.
// It runs to success or to its first failure and reports through its signals,
// emitted from its own thread; a thread that cannot start fails in start().
// It works in the install directory by its absolute path and leaves the
// process's current directory alone.
class QInstlThread : public QThread
{
    Q_OBJECT
public:
    // product must outlive the worker; only its fixed names are read.
    explicit QInstlThread(const InstallerInfo &product, const PayloadSource &source = PayloadSource(),
                          QObject *parent = nullptr);

    // Starts a run of request; only while no run is going. It hides
    // QThread::start(): every run says what it installs. False when the
    // system refuses the thread: the failure signals have then been emitted
    // from the caller's thread, and finished() never is.
    bool start(const InstallRequest &request);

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
    void showCpuTally();
    void fail(const QString &text);
    void failToStart();

    const InstallerInfo &m_product;
    PayloadSource m_source;
    InstallRequest m_request;
    bool m_fileMd5Loaded = false;
    QDir m_installDir{QString()};
    QJsonObject m_fileMd5;
    quint64 m_bytesWritten = 0;
};
