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
#include "engine/appnamefile.h"
#include "engine/installcheck.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTabBar>
#include <QThread>
#include <QTimer>

bool autoStartEnabled = false;

namespace {

PaintSizeGuard s_sizeGuard;

constexpr int kWelcomePage = 0;
constexpr int kInstallingPage = 1;
constexpr int kFinishedPage = 2;
constexpr int kQuickSubPage = 0;
constexpr int kCustomSubPage = 1;

// How long the running copies get to go before the request gives up.
constexpr int kClosingLimitMs = 5000;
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
    , m_instlThread(info, source)
{
    ui->setupUi(this);
    setFixedWindowSize(700, 450);
    addCaptionWidget(ui->page1);
    addCaptionWidget(ui->page2);
    addCaptionWidget(ui->page3);
    setWindowTitle(tr("%1安装程序").arg(m_info.displayName()));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    letDecorationsPassPresses();
    hideTabBars();
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);
    qDebug() << "get instl path : " << m_info.installPath();
    ui->instlPath->setText(m_info.installPath());
    connectWorker();
    applyFontSizes();
    // The overlay shows only while a dialog runs; the start-with-system option
    // and the guardian notice are not offered.
    ui->mask->hide();
    ui->checkStartUp->hide();
    ui->startuptText->hide();
    ui->btnChildrenAdreement->hide();
    ui->tabWidgetCustomInstl->setCurrentIndex(kQuickSubPage);
    ui->tabWidget->setCurrentIndex(kWelcomePage);
}

MainWindow::~MainWindow()
{
    // Only reached with a running worker when the program is torn down
    // abnormally; a thread must not be destroyed while it runs.
    m_instlThread.wait();
    delete ui;
}

int MainWindow::exitCode() const
{
    return m_exitCode;
}

void MainWindow::connectWorker()
{
    connect(ui->btnInstl, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    connect(ui->btnInstall2, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    connect(&m_instlThread, &QInstlThread::displayProgress, this, &MainWindow::onDisplayProgress);
    connect(&m_instlThread, &QInstlThread::errorInstlNotify, this, &MainWindow::onErrorInstlNotify);
    connect(&m_instlThread, &QInstlThread::instlFinished, this, &MainWindow::onInstlFinished);
    connect(&m_instlThread, &QInstlThread::instlFailed, this, &MainWindow::onInstlFailed);
    connect(&m_instlThread, &QThread::finished, this, &MainWindow::onWorkerStopped);
    connect(ui->btnInstlingHelpNew, &QPushButton::clicked, this, &MainWindow::on_btnInstlingHelp_clicked);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "closeEvent : ";
    // One question at a time: a close request while a dialog is open waits for it.
    if (m_quitWhenStopped || m_maskedDialogs > 0) {
        event->ignore();
        return;
    }
    if (!m_exitConfirmed) {
        if (ui->tabWidget->currentIndex() == kFinishedPage) {
            m_closing = true;
            hide();
            writeAppNameFile();
            BuryAction();
        } else if (!confirmExit()) {
            event->ignore();
            return;
        } else if (m_instlThread.isRunning()) {
            // Stopping the worker would leave a half-written installation
            // behind: let it finish out of sight, then exit without launching.
            m_quitWhenStopped = true;
            hide();
            event->ignore();
            return;
        }
    }
    TARVIK_LOG(QStringLiteral("安装程序退出"));
    event->accept();
}

bool MainWindow::confirmExit()
{
    m_exitQuestion = new ExitDialog(m_info.displayName(), this);
    const bool confirmed = runMasked(m_exitQuestion) == QDialog::Accepted;
    if (!m_failurePending)
        return confirmed;
    // The worker failed while the question was open and closed it: the
    // failure is told first, outside this close request so that giving up
    // can close the window.
    m_failurePending = false;
    QMetaObject::invokeMethod(this, &MainWindow::reportFailure, Qt::QueuedConnection);
    return false;
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    s_sizeGuard.check(this);
    CFramelessWindow::paintEvent(event);
}

void MainWindow::onWorkerStopped()
{
    if (m_quitWhenStopped) {
        m_quitWhenStopped = false;
        m_exitConfirmed = true;
        close();
    } else if (m_startWhenStopped) {
        m_startWhenStopped = false;
        m_instlThread.start(installRequest());
    }
}

void MainWindow::onDisplayProgress(int progress)
{
    ui->labProgressNotify->setText(QStringLiteral("%1%").arg(progress));
    ui->progressBarInstl->setValue(progress);
    ui->progressBarInstl->repaint();
}

void MainWindow::onErrorInstlNotify(const QString &text)
{
    // The reason reaches the log whatever the user does next.
    TARVIK_LOG(text);
    m_failureText = text;
}

void MainWindow::onInstlFailed()
{
    m_exitCode = ExitCode::kInstallationFailed;
    reportFailure();
}

void MainWindow::reportFailure()
{
    // The failure replaces an open quit question; it is told once that has closed.
    if (m_exitQuestion) {
        m_failurePending = true;
        m_exitQuestion->reject();
        return;
    }
    // A quit confirmed while files were written: the installation did not
    // complete, so the window comes back to say so.
    if (m_quitWhenStopped) {
        m_quitWhenStopped = false;
        show();
    }
    auto *notice = new direxistdialog(this, direxistdialog::Heading::HeaderBar);
    notice->setNotifyText(m_failureText);
    runMasked(notice);
    auto *question = new direxistdialog(this);
    question->setNotifyText(InstallCheck::failureQuestion(m_info.installPath()));
    if (runMasked(question) == QDialog::Accepted) {
        ui->tabWidget->setCurrentIndex(kWelcomePage);
        return;
    }
    // Given up: a failed installation is never shown as finished nor started.
    m_exitConfirmed = true;
    close();
}

void MainWindow::onInstlFinished()
{
    qDebug() << "onInstlFinished";
    m_exitCode = ExitCode::kInstalled;
    if (m_quitWhenStopped)
        return;
    // Complete: a quit question still open no longer applies.
    if (m_exitQuestion)
        m_exitQuestion->reject();
    ui->tabWidget->setCurrentIndex(kFinishedPage);
    QTimer::singleShot(kLaunchDelayMs, Qt::CoarseTimer, this, [this] {
        if (!m_closing)
            on_btnInstlFinished_clicked();
    });
}

void MainWindow::on_btnInstlFinished_clicked()
{
    qDebug() << "on_btnInstlFinished_clicked : ";
    // The application starts once, whichever of the button and the delayed launch comes first.
    if (m_closing)
        return;
    m_closing = true;
    writeAppNameFile();
    BuryAction();
    const QString dir = m_info.installPath();
    const QString program = QDir::toNativeSeparators(dir + QLatin1Char('/') + m_info.launchExeName());
    QStringList arguments{QStringLiteral("-installstart")};
    if (autoStartEnabled)
        arguments << QStringLiteral("-startup");
    hide();
    QProcess::startDetached(program, arguments, dir);
    qDebug() << "start: " << arguments;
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
    if (!acceptAgreement())
        return;
    autoStartEnabled = ui->checkStartUp->isChecked();
    if (!closeRunningCopies())
        return;
    m_info.setInstallPath(ui->instlPath->text());
    if (!prepareDirectory())
        return;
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

bool MainWindow::closeRunningCopies()
{
    const QStringList names{m_info.exeName(), m_info.sdkExeName(), m_info.launchExeName()};
    if (!InstallCheck::anyRunning(names))
        return true;
    if (runMasked(new processexistdialogex(this)) != QDialog::Accepted)
        return false;
    // SIGKILL takes effect within milliseconds; the short pauses keep the
    // window painted, without input, for at most the pass limit.
    const bool ended = InstallCheck::endRunning(names, kClosingLimitMs, [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    });
    if (!ended)
        showNotice(tr("无法结束%1进程，请手动结束或者重新启动电脑").arg(m_info.displayName()));
    return ended;
}

bool MainWindow::prepareDirectory()
{
    const QString path = m_info.installPath();
    const InstallCheck::Directory kind = InstallCheck::classify(path);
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
        if (InstallCheck::create(path))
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
    ui->tabWidget->setCurrentIndex(kInstallingPage);
    // After a failure the last run may still be returning from its thread.
    if (m_instlThread.isRunning())
        m_startWhenStopped = true;
    else
        m_instlThread.start(installRequest());
}

InstallRequest MainWindow::installRequest() const
{
    return {m_info.installPath(), autoStartEnabled};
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

void MainWindow::writeAppNameFile()
{
    ::writeAppNameFile(m_info.installPath());
}

void MainWindow::BuryAction()
{
    qDebug() << "BuryAction : " << (m_buryFlag ? "true" : "false");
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
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("选择安装文件夹"), QString(),
                                                             QFileDialog::ShowDirsOnly);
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
