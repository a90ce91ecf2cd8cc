#include "mainwindow.h"

#include "agreementlinks.h"
#include "agreementnotifydialog.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "fontsizerule.h"
#include "paintsizeguard.h"
#include "processexistdialogex.h"
#include "servicechat.h"
#include "ui_mainwindow.h"

#include "core/installerinfo.h"
#include "core/log.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTabBar>
#include <QTimer>

namespace {

PaintSizeGuard s_sizeGuard;

constexpr int kWelcomePage = 0;
constexpr int kInstallingPage = 1;
constexpr int kFinishedPage = 2;
constexpr int kQuickSubPage = 0;
constexpr int kCustomSubPage = 1;

// How long the running copies get to go before the request gives up, and
// the pause between two passes that signal them.
constexpr int kClosingLimitMs = 5000;
constexpr int kClosingPassMs = 10;
constexpr int kLaunchDelayMs = 3000;
constexpr int kCloseAfterLaunchMs = 1000;

QString folderWithShortName(QString chosen, const QString &shortName)
{
    if (!chosen.endsWith(QLatin1Char('/')))
        chosen += QLatin1Char('/');
    return QDir::toNativeSeparators(chosen + shortName);
}

} // namespace

MainWindow::MainWindow(InstallerInfo &info, const PayloadSource &source, QWidget *parent)
    : CFramelessWindow(parent)
    , m_info(info)
    , ui(new Ui::MainWindow)
    , m_flow(info, source)
    , m_launchDelay(new QTimer(this))
{
    ui->setupUi(this);
    setFixedWindowSize(700, 450);
    addCaptionWidget(ui->page1);
    addCaptionWidget(ui->page2);
    addCaptionWidget(ui->page3);
    setWindowTitle(tr("%1安装程序").arg(m_info.displayName()));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    letDecorationsPassPresses();
    hideTabBars();
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);
    qDebug() << "get instl path : " << m_info.installPath();
    // A person on Windows reads and types paths with backslashes.
    ui->instlPath->setText(QDir::toNativeSeparators(m_info.installPath()));
    connectFlow();
    applyFontSizes();
    // The overlay shows only while a dialog runs; the start-with-system option
    // and the guardian notice are not offered.
    ui->mask->hide();
    ui->checkStartUp->hide();
    ui->startuptText->hide();
    ui->btnChildrenAdreement->hide();
    ui->tabWidgetCustomInstl->setCurrentIndex(kQuickSubPage);
    ui->tabWidget->setCurrentIndex(kWelcomePage);
    m_endingPass.setInterval(kClosingPassMs);
    connect(&m_endingPass, &QTimer::timeout, this, &MainWindow::onEndingPass);
    m_launchDelay->setObjectName(QStringLiteral("launchDelay"));
    m_launchDelay->setSingleShot(true);
    m_launchDelay->setTimerType(Qt::CoarseTimer);
    m_launchDelay->setInterval(kLaunchDelayMs);
    connect(m_launchDelay, &QTimer::timeout, this, &MainWindow::on_btnInstlFinished_clicked);
}

MainWindow::~MainWindow()
{
    // Only reached with a running worker when the program is torn down
    // abnormally; a thread must not be destroyed while it runs.
    m_flow.wait();
    delete ui;
}

int MainWindow::exitCode() const
{
    return m_exitCode;
}

void MainWindow::connectFlow()
{
    connect(ui->btnInstl, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    connect(ui->btnInstall2, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    // Queued all: a worker that cannot start fails inside the call that
    // started it, and is told after it like any other failure.
    connect(&m_flow, &InstallFlow::progress, this, &MainWindow::onDisplayProgress, Qt::QueuedConnection);
    connect(&m_flow, &InstallFlow::installed, this, &MainWindow::onInstlFinished, Qt::QueuedConnection);
    connect(&m_flow, &InstallFlow::failed, this, &MainWindow::onInstlFailed, Qt::QueuedConnection);
    connect(&m_flow, &InstallFlow::stopped, this, &MainWindow::onWorkerStopped, Qt::QueuedConnection);
    connect(ui->btnInstlingHelpNew, &QPushButton::clicked, this, &MainWindow::on_btnInstlingHelp_clicked);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "closeEvent : ";
    if (!mayClose()) {
        event->ignore();
        return;
    }
    TARVIK_LOG(QStringLiteral("安装程序退出"));
    event->accept();
}

bool MainWindow::mayClose()
{
    // One question at a time: a close request while a dialog is open, or
    // while running copies are ended, waits for it.
    if (m_phase == Phase::QuitQueued || m_maskedDialogs > 0)
        return false;
    switch (m_phase) {
    case Phase::Quitting:
    case Phase::Leaving:
        return true;
    case Phase::Finished:
        enter(Phase::Leaving);
        return true;
    default:
        break;
    }
    if (!confirmExit())
        return false;
    if (!m_flow.isRunning())
        return true;
    // Stopping the worker would leave a half-written installation behind:
    // let it finish out of sight, then exit without launching.
    enter(Phase::QuitQueued);
    return false;
}

bool MainWindow::confirmExit()
{
    m_exitQuestion = new ExitDialog(m_info.displayName(), this);
    const bool confirmed = runMasked(m_exitQuestion) == QDialog::Accepted;
    if (m_phase != Phase::FailureQueued)
        return confirmed;
    // The worker failed while the question was open and closed it: the
    // failure is told first, outside this close request so that giving up
    // can close the window.
    QMetaObject::invokeMethod(this, &MainWindow::reportFailure, Qt::QueuedConnection);
    return false;
}

void MainWindow::enter(Phase next)
{
    const Phase previous = m_phase;
    m_phase = next;
    showPageOf(next);
    switch (next) {
    case Phase::Failed:
        // A quit confirmed while files were written: the installation did
        // not complete, so the window comes back to say so.
        if (previous == Phase::QuitQueued)
            show();
        break;
    case Phase::Finished:
        m_launchDelay->start();
        break;
    case Phase::Leaving:
        hide();
        BuryAction();
        break;
    case Phase::QuitQueued:
        hide();
        break;
    case Phase::Quitting:
        close();
        break;
    default:
        break;
    }
}

void MainWindow::showPageOf(Phase phase)
{
    switch (phase) {
    case Phase::Welcome:
        ui->tabWidget->setCurrentIndex(kWelcomePage);
        break;
    case Phase::Installing:
    case Phase::Restarting:
        ui->tabWidget->setCurrentIndex(kInstallingPage);
        break;
    case Phase::Finished:
        ui->tabWidget->setCurrentIndex(kFinishedPage);
        break;
    default:
        // The other phases keep the page they start on.
        break;
    }
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    s_sizeGuard.check(this);
    CFramelessWindow::paintEvent(event);
}

void MainWindow::onWorkerStopped()
{
    if (m_phase == Phase::QuitQueued) {
        enter(Phase::Quitting);
    } else if (m_phase == Phase::Restarting) {
        enter(Phase::Installing);
        m_flow.install(installRequest());
    }
}

void MainWindow::onDisplayProgress(int progress)
{
    ui->labProgressNotify->setText(QStringLiteral("%1%").arg(progress));
    ui->progressBarInstl->setValue(progress);
    ui->progressBarInstl->repaint();
}

void MainWindow::onInstlFailed(const QString &text)
{
    // The reason reaches the log whatever the user does next.
    TARVIK_LOG(text);
    m_failureText = text;
    m_exitCode = ExitCode::kInstallationFailed;
    reportFailure();
}

void MainWindow::reportFailure()
{
    // The failure replaces an open quit question; it is told once that has closed.
    if (m_exitQuestion) {
        enter(Phase::FailureQueued);
        m_exitQuestion->reject();
        return;
    }
    enter(Phase::Failed);
    auto *notice = new direxistdialog(this, direxistdialog::Heading::HeaderBar);
    notice->setNotifyText(m_failureText);
    runMasked(notice);
    auto *question = new direxistdialog(this);
    question->setNotifyText(InstallCheck::failureQuestion(m_info.installPath()));
    // Yes chooses another folder; no gives up: a failed installation is
    // never shown as finished nor started.
    enter(runMasked(question) == QDialog::Accepted ? Phase::Welcome : Phase::Quitting);
}

void MainWindow::onInstlFinished()
{
    qDebug() << "onInstlFinished";
    m_exitCode = ExitCode::kInstalled;
    if (m_phase == Phase::QuitQueued)
        return;
    // Complete: a quit question still open no longer applies.
    if (m_exitQuestion)
        m_exitQuestion->reject();
    enter(Phase::Finished);
}

void MainWindow::on_btnInstlFinished_clicked()
{
    qDebug() << "on_btnInstlFinished_clicked : ";
    // The application starts once, whichever of the button and the delayed launch comes first.
    if (m_phase != Phase::Finished)
        return;
    enter(Phase::Leaving);
    const bool started = m_flow.startApplication();
    qDebug() << "started: " << started;
    // The window is hidden already; the pause only keeps the installer
    // alive while the application comes up.
    QTimer::singleShot(kCloseAfterLaunchMs, this, &QWidget::close);
}

void MainWindow::on_btnInstlingHelp_clicked()
{
    ServiceChat::open();
}

void MainWindow::onBtnInstl_clicked()
{
    if (m_phase != Phase::Welcome || !acceptAgreement())
        return;
    m_autoStart = ui->checkStartUp->isChecked();
    if (!InstallCheck::anyRunning(runningCopyNames()))
        installIntoChosenFolder();
    else if (runMasked(new processexistdialogex(this)) == QDialog::Accepted)
        startEndingCopies();
}

void MainWindow::installIntoChosenFolder()
{
    m_info.setInstallPath(QDir::fromNativeSeparators(ui->instlPath->text()));
    if (prepareDirectory())
        startWorker();
}

bool MainWindow::acceptAgreement()
{
    if (ui->checkBoxAgreement->isChecked())
        return true;
    if (runMasked(new AgreementNotifyDialog(this)) != QDialog::Accepted)
        return false;
    ui->checkBoxAgreement->setCheckState(Qt::Checked);
    return true;
}

QStringList MainWindow::runningCopyNames() const
{
    return {m_info.exeName(), m_info.sdkExeName(), m_info.launchExeName()};
}

void MainWindow::startEndingCopies()
{
    // SIGKILL takes effect within milliseconds; meanwhile the overlay keeps
    // input away, as while a dialog runs, for at most the limit.
    enter(Phase::EndingCopies);
    showMask();
    InstallCheck::killRunning(runningCopyNames());
    m_endingDeadline.setRemainingTime(kClosingLimitMs);
    m_endingPass.start();
}

void MainWindow::onEndingPass()
{
    const QStringList names = runningCopyNames();
    const bool ended = !InstallCheck::anyRunning(names);
    if (!ended && !m_endingDeadline.hasExpired()) {
        InstallCheck::killRunning(names);
        return;
    }
    m_endingPass.stop();
    finishEndingCopies(ended);
}

void MainWindow::finishEndingCopies(bool ended)
{
    hideMask();
    enter(Phase::Welcome);
    if (ended)
        installIntoChosenFolder();
    else
        showNotice(tr("无法结束%1进程，请手动结束或者重新启动电脑").arg(m_info.displayName()));
}

bool MainWindow::prepareDirectory()
{
    const QString path = m_info.installPath();
    const InstallCheck::Directory kind = InstallFlow::examine(path);
    switch (kind) {
    case InstallCheck::Directory::Relative:
        QMessageBox::critical(this, tr("安装路径错误"), tr("请输入完整的安装路径"), QMessageBox::Ok,
                              QMessageBox::NoButton);
        break;
    case InstallCheck::Directory::Root:
    case InstallCheck::Directory::Desktop:
    case InstallCheck::Directory::SystemFolder:
    case InstallCheck::Directory::UserFolder:
        showNotice(InstallCheck::forbiddenFolderText(kind, m_info.displayName())
                   + QStringLiteral("\r\n请重新选择一个路径"));
        break;
    case InstallCheck::Directory::Existing:
        return runMasked(new direxistdialogex(this)) == QDialog::Accepted;
    case InstallCheck::Directory::Missing:
        if (InstallFlow::createFolder(path))
            return true;
        [[fallthrough]];
    case InstallCheck::Directory::NotAFolder:
        showNotice(tr("当前路径无法创建文件夹，请重新选择一个路径"));
        break;
    }
    focusPathField();
    return false;
}

void MainWindow::focusPathField()
{
    if (ui->tabWidgetCustomInstl->currentIndex() != kCustomSubPage)
        return;
    ui->instlPath->setFocus(Qt::OtherFocusReason);
    ui->instlPath->selectAll();
}

void MainWindow::startWorker()
{
    ui->labProgressNotify->setText(QStringLiteral("0%"));
    ui->progressBarInstl->setValue(0);
    // After a failure the last run may still be returning from its thread.
    if (m_flow.isRunning()) {
        enter(Phase::Restarting);
        return;
    }
    enter(Phase::Installing);
    m_flow.install(installRequest());
}

InstallRequest MainWindow::installRequest() const
{
    return {m_info.installPath(), m_autoStart};
}

int MainWindow::runMasked(QDialog *dialog)
{
    dialog->setFixedSize(dialog->size());
    showMask();
    const int result = dialog->exec();
    hideMask();
    return result;
}

int MainWindow::showNotice(const QString &text)
{
    auto *notice = new direxistdialog(this);
    notice->setNotifyText(text);
    return runMasked(notice);
}

void MainWindow::showMask()
{
    // The form's overlay is a single pixel; it has to cover the whole window.
    ui->mask->setGeometry(ui->centralwidget->rect());
    ui->mask->raise();
    ui->mask->show();
    ++m_maskedDialogs;
}

void MainWindow::hideMask()
{
    if (--m_maskedDialogs == 0)
        ui->mask->hide();
}

// Usage reporting is off in this build; the trace marks where it would report.
void MainWindow::BuryAction()
{
    qDebug() << "BuryAction : false";
}

void MainWindow::on_btnUserAgreement_clicked()
{
    AgreementLinks::openUserAgreement();
}

void MainWindow::on_btnPrivacyAgreement_clicked()
{
    AgreementLinks::openPrivacyPolicy();
}

void MainWindow::on_btnCheckCustomInstl_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(kCustomSubPage);
    ui->btnInstl->hide();
}

void MainWindow::on_btnCancel_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(kQuickSubPage);
    ui->btnInstl->show();
}

void MainWindow::on_btnBrowse_clicked()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("选择安装文件夹"), QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isNull())
        return;
    ui->instlPath->setText(folderWithShortName(chosen, m_info.shortName()));
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    // Closing while files are being written is not offered.
    ui->btnClose->setVisible(index != kInstallingPage);
    ui->btnMinimize->setVisible(index != kInstallingPage);
}

void MainWindow::letDecorationsPassPresses()
{
    // Texts and the progress bar drag the window like the page beneath them.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QProgressBar *bar : findChildren<QProgressBar *>())
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MainWindow::hideTabBars()
{
    for (QTabWidget *tabs : findChildren<QTabWidget *>())
        tabs->tabBar()->hide();
}

void MainWindow::applyFontSizes()
{
    FontSizeRule::applyToButtons(this);
    FontSizeRule::apply(ui->instlPath, logicalDpiX(), logicalDpiY());
}
