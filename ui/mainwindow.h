#pragma once

#include "cframelesswindow.h"
#include "core/exitcode.h"
#include "engine/qinstlthread.h"

#include <QPointer>

class InstallerInfo;
class QDialog;

// Whether the installed application is to start with the system: the window
// sets it before each installation and reads it again at the launch.
extern bool autoStartEnabled;

namespace Ui {
class MainWindow;
}

// The installer's window: the welcome page with the agreements and the
// install directory, the installing page with the progress, the finished
// page that starts the installed application. It owns the worker and never
// lets it be destroyed while it runs.
class MainWindow : public CFramelessWindow
{
    Q_OBJECT
public:
    // info is the context the window shows and installs into; the worker
    // reads its payload from source.
    explicit MainWindow(InstallerInfo &info, const PayloadSource &source = PayloadSource(),
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the process returns once the window has closed: failed when the
    // last installation failed and none completed after it.
    int exitCode() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onDisplayProgress(int progress);
    void onErrorInstlNotify(const QString &text);
    void onInstlFinished();
    void onInstlFailed();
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

private:
    void letDecorationsPassPresses();
    void hideTabBars();
    void applyFontSizes();
    void connectWorker();

    // The masked modal run: the overlay dims the window while the dialog,
    // which deletes itself, runs. Returns the dialog's result.
    int runMasked(QDialog *dialog);
    int showNotice(const QString &text);
    void showMask();
    void hideMask();

    bool confirmExit();
    bool acceptAgreement();
    bool closeRunningCopies();
    bool prepareDirectory();
    void focusPathField();
    void startWorker();
    InstallRequest installRequest() const;
    void reportFailure();

    void writeAppNameFile();
    void BuryAction();

    InstallerInfo &m_info;
    Ui::MainWindow *ui;
    QInstlThread m_instlThread;
    bool m_buryFlag = false;
    bool m_closing = false;
    // A confirmed quit while the worker runs: hidden, exits once it stops.
    bool m_quitWhenStopped = false;
    bool m_exitConfirmed = false;
    // A new request arrived while the last run was still returning.
    bool m_startWhenStopped = false;
    // The worker's last failure, shown once no other question is open.
    QString m_failureText;
    bool m_failurePending = false;
    QPointer<QDialog> m_exitQuestion;
    int m_exitCode = ExitCode::kInstalled;
    // The overlay stays until the last of nested dialogs closes.
    int m_maskedDialogs = 0;
};
