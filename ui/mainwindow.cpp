#include "mainwindow.h"

#include "fontsizerule.h"
#include "core/installerinfo.h"
#include "paintsizeguard.h"
#include "ui_mainwindow.h"

#include <QTabBar>

namespace {

PaintSizeGuard s_sizeGuard;

constexpr int kInstallingPage = 1;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : CFramelessWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setFixedWindowSize(700, 450);
    addCaptionWidget(ui->page1);
    addCaptionWidget(ui->page2);
    addCaptionWidget(ui->page3);
    setWindowTitle(tr("%1安装程序").arg(InstallerInfo::instance()->displayName()));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    letDecorationsPassPresses();
    hideTabBars();
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);
    ui->instlPath->setText(InstallerInfo::instance()->installPath());
    applyFontSizes();
    // The overlay shows only while a dialog runs; the start-with-system option
    // and the guardian notice are not offered.
    ui->mask->hide();
    ui->checkStartUp->hide();
    ui->startuptText->hide();
    ui->btnChildrenAdreement->hide();
    ui->tabWidgetCustomInstl->setCurrentIndex(0);
    ui->tabWidget->setCurrentIndex(0);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    s_sizeGuard.check(this);
    CFramelessWindow::paintEvent(event);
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
