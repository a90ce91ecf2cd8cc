#pragma once

#include "installcheck.h"
#include "qinstlthread.h"

#include <QObject>
#include <QString>

class InstallerInfo;

// One installation as both the window and the silent road run it: check the
// folder, create it, run the worker, start the installed application. The
// roads decide what to ask or refuse; the steps are here. Nothing changes the
// process's current directory: the application gets its working directory
// when it starts.
//
// The signals come from the worker's thread, except a worker that cannot
// start, which fails inside install(); a receiver in another thread decides
// how it hears them.
class InstallFlow : public QObject
{
    Q_OBJECT
public:
    // product must outlive the flow; the worker reads its payload from source.
    explicit InstallFlow(const InstallerInfo &product, const PayloadSource &source = PayloadSource(),
                         QObject *parent = nullptr);
    // Waits for a running worker: its thread must not be destroyed while it runs.
    ~InstallFlow() override;

    // What is at path, by the rules and in the order InstallCheck applies them.
    static InstallCheck::Directory examine(const QString &path);
    // Creates the folder with its missing parents; true when it exists then.
    static bool createFolder(const QString &path);

    // Installs into the request's directory, resolved against the current
    // directory now; only while no run is going. False when the worker
    // cannot start: failed() has then been emitted and stopped() never is.
    bool install(const InstallRequest &request);
    bool isRunning() const;
    // Returns once no worker runs.
    void wait();

    // Starts the application of the last run detached, in its install
    // directory, with "-startup" when that run set up the start with the
    // system. True when it started.
    bool startApplication() const;

signals:
    // Percentage of the payload done, 1 to 100, each at most once.
    void progress(int percent);
    // Ready-to-show text of the run's one failure; the log has its detail.
    void failed(const QString &text);
    void installed();
    // The worker's thread has ended; a new run may start.
    void stopped();

private:
    const InstallerInfo &m_product;
    InstallRequest m_request;
    QInstlThread m_worker;
    // Set and read on the worker's thread between its two failure signals.
    QString m_failureText;
};
