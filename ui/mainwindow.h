#pragma once

#include "cframelesswindow.h"
#include "core/exitcode.h"
#include "engine/installflow.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

class InstallerInfo;
class QDialog;

namespace Ui {
class MainWindow;
}

// The installer's window: the welcome page with the agreements and the
// install directory, the installing page with the progress, the finished
// page that starts the installed application. It drives one install flow and
// never lets its worker be destroyed while it runs.
class MainWindow : public CFramelessWindow
{
    Q_OBJECT
public:
    // info is the context the window shows and installs into; the worker
    // reads its payload from source.
    explicit MainWindow(InstallerInfo &info, const PayloadSource &source = PayloadSource(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the process returns once the window has closed: failed when the
    // last installation failed and none completed after it.
    int exitCode() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onDisplayProgress(int progress);
    void onInstlFinished();
    void onInstlFailed(const QString &text);
    void onBtnInstl_clicked();
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();
    void on_btnCheckCustomInstl_clicked();
    void on_btnCancel_clicked();
    void on_btnBrowse_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_btnInstlingHelp_clicked();
    void on_btnInstlFinished_clicked();
    void onWorkerStopped();
    void onEndingPass();

private:
    // Where the window's flow stands. Every close request, failure and quit
    // is answered by the phase alone; enter() is its only writer.
    enum class Phase {
        Welcome,       // the welcome page: agreements and the install directory
        EndingCopies,  // running copies are being ended; dimmed, no input
        Installing,    // the installing page while the worker runs
        Restarting,    // the installing page; the last failed run is still
                       // returning, the new one starts once it has
        FailureQueued, // a run failed while the quit question was open: told once it closed
        Failed,        // a failure is being told, then the question after it
        Finished,      // the finished page; the application starts after a pause or at the button
        Leaving,       // the finished page is left: the application started or the window closed
        QuitQueued,    // a quit confirmed while the worker runs: hidden, closes once it stops
        Quitting,      // the window closes without a question
    };

    void enter(Phase next);
    void showPageOf(Phase phase);
    bool mayClose();

    void letDecorationsPassPresses();
    void hideTabBars();
    void applyFontSizes();
    void connectFlow();

    // The masked modal run: the overlay dims the window while the dialog,
    // which deletes itself, runs. Returns the dialog's result.
    int runMasked(QDialog *dialog);
    int showNotice(const QString &text);
    void showMask();
    void hideMask();

    bool confirmExit();
    bool acceptAgreement();
    QStringList runningCopyNames() const;
    void startEndingCopies();
    void finishEndingCopies(bool ended);
    void installIntoChosenFolder();
    bool prepareDirectory();
    void focusPathField();
    void startWorker();
    InstallRequest installRequest() const;
    void reportFailure();

    void BuryAction();

    InstallerInfo &m_info;
    Ui::MainWindow *ui;
    InstallFlow m_flow;
    // The start-with-system choice of the next installation.
    bool m_autoStart = false;
    Phase m_phase = Phase::Welcome;
    // The last run's failure, shown once no other question is open.
    QString m_failureText;
    QPointer<QDialog> m_exitQuestion;
    // Running copies are signalled pass after pass, a pass per tick, until
    // none runs or the deadline has passed.
    QTimer m_endingPass;
    // The finished page starts the application on its own after a pause.
    QTimer *m_launchDelay;
    QDeadlineTimer m_endingDeadline;
    int m_exitCode = ExitCode::kInstalled;
    // The overlay stays until the last of nested dialogs closes, and while
    // running copies are ended.
    int m_maskedDialogs = 0;
};
