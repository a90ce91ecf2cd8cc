// Renders every page of the main window and every dialog to PNG files, for
// the README and for reviewing the look without a display:
//   cmake --build <build> --target screenshots

#include "agreementnotifydialog.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "mainwindow.h"
#include "processexistdialogex.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

namespace {

class Renderer
{
public:
    Renderer(MainWindow &window, const QDir &out)
        : m_window(window)
        , m_out(out)
    {
    }

    bool page(const QString &name, int page, int subPage)
    {
        m_window.findChild<QTabWidget *>(QStringLiteral("tabWidgetCustomInstl"))->setCurrentIndex(subPage);
        m_window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(page);
        // The custom sub-page takes the place of the big install button.
        m_window.findChild<QWidget *>(QStringLiteral("btnInstl"))->setVisible(subPage == 0);
        return save(m_window.grab(), name);
    }

    // Dialogs are shown as the user meets them: over the welcome page.
    bool dialog(const QString &name, QDialog *dialog)
    {
        page(QString(), 0, 0);
        dialog->show();
        QPixmap canvas = m_window.grab();
        {
            QPainter painter(&canvas);
            painter.drawPixmap(dialog->pos() - m_window.pos(), dialog->grab());
        }
        dialog->close();
        return save(canvas, name);
    }

private:
    bool save(const QPixmap &pixmap, const QString &name)
    {
        if (name.isEmpty())
            return true;
        const QString path = m_out.filePath(name + QStringLiteral(".png"));
        if (pixmap.save(path))
            return true;
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }

    MainWindow &m_window;
    QDir m_out;
};

void showProgress(MainWindow &window, int percent)
{
    window.findChild<QProgressBar *>(QStringLiteral("progressBarInstl"))->setValue(percent);
    window.findChild<QLabel *>(QStringLiteral("labProgressNotify"))->setText(QStringLiteral("%1%").arg(percent));
}

} // namespace

int main(int argc, char *argv[])
{
    // The installer context reads the registry; keep this machine's out of it.
    QTemporaryDir registry;
    qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(registry.path()));
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }

    MainWindow window;
    window.move(100, 100);
    window.show();
    Renderer render(window, out);
    showProgress(window, 42);

    auto *notice = new direxistdialog(&window, 1);
    notice->setNotifyText(QStringLiteral("安装失败：磁盘空间不足，请清理后重试。"));
    const bool ok = render.page(QStringLiteral("welcome"), 0, 0)
                    && render.page(QStringLiteral("custom-path"), 0, 1)
                    && render.page(QStringLiteral("installing"), 1, 0)
                    && render.page(QStringLiteral("finished"), 2, 0)
                    && render.dialog(QStringLiteral("dialog-agreement"), new AgreementNotifyDialog(&window))
                    && render.dialog(QStringLiteral("dialog-notice"), new direxistdialog(&window, 0))
                    && render.dialog(QStringLiteral("dialog-error"), notice)
                    && render.dialog(QStringLiteral("dialog-folder-exists"), new direxistdialogex(&window, 1))
                    && render.dialog(QStringLiteral("dialog-app-running"), new processexistdialogex(&window, 0))
                    && render.dialog(QStringLiteral("dialog-exit"), new ExitDialog(&window));
    return ok ? 0 : 1;
}
