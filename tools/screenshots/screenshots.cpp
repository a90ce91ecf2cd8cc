// Renders every page of the main window and every dialog to PNG files, for
// the README and for reviewing the look without a display:
//   cmake --build <build> --target screenshots

#include "agreementnotifydialog.h"
#include "app/qttranslation.h"
#include "core/installerinfo.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "engine/installcheck.h"
#include "exitdialog.h"
#include "mainwindow.h"
#include "payloadresource.h"
#include "processexistdialogex.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QJsonDocument>
#include <QJsonObject>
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

    // Dialogs are shown as the user meets them, over the dimmed page they belong to.
    bool dialog(const QString &name, QDialog *dialog, int page = 0)
    {
        this->page(QString(), page, 0);
        QWidget *mask = m_window.findChild<QWidget *>(QStringLiteral("mask"));
        mask->setGeometry(QRect(QPoint(0, 0), m_window.size()));
        mask->raise();
        mask->show();
        dialog->show();
        QPixmap canvas = m_window.grab();
        mask->hide();
        {
            QPainter painter(&canvas);
            painter.drawPixmap(dialog->pos() - m_window.pos(), dialog->grab());
        }
        dialog->close();
        return save(canvas, name);
    }

    // Qt's own directory chooser, as the browse button opens it, listing folder.
    bool chooser(const QString &name, const QString &folder)
    {
        QFileDialog chooser(&m_window, QStringLiteral("选择安装文件夹"), folder);
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        chooser.resize(m_window.size());
        chooser.show();
        // The folder is read on a thread of the model's own.
        const auto *model = chooser.findChild<QFileSystemModel *>();
        const int folders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        const QDeadlineTimer deadline(10000);
        while (model && model->rowCount(model->index(folder)) < folders && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return save(chooser.grab(), name);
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

// What the worker really says when a file of the payload does not match its
// manifest: the embedded payload checked against a manifest with one digest changed.
QString md5FailureText(const QString &tree)
{
    QFile original(QStringLiteral(":/res/json/fileMd5.json"));
    if (!original.open(QIODevice::ReadOnly))
        return QString();
    QJsonObject manifest = QJsonDocument::fromJson(original.readAll()).object();
    const QString asar = QStringLiteral("resources\\app.asar");
    const QString entry = manifest.contains(asar) ? asar : manifest.keys().value(0);
    manifest.insert(entry, QStringLiteral("00000000000000000000000000000000"));
    QFile changed(tree + QStringLiteral("/fileMd5.json"));
    if (!changed.open(QIODevice::WriteOnly) || changed.write(QJsonDocument(manifest).toJson()) < 0)
        return QString();
    changed.close();

    const QString installDir = tree + QStringLiteral("/Zelto");
    QDir().mkpath(installDir);
    QInstlThread worker(*InstallerInfo::instance(), PayloadSource{PayloadSource().archivePath, changed.fileName()});
    QString text;
    QObject::connect(&worker, &QInstlThread::errorInstlNotify, [&text](const QString &error) { text = error; });
    worker.start(InstallRequest{installDir});
    worker.wait();
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    // The context reads the registry and the user's folders: keep this
    // machine's and this user's out of the pictures.
    QTemporaryDir tree;
    TestEnvironment::isolate(tree.path());
    initPayloadResource();
    QApplication app(argc, argv);
    installQtTranslation(app);
    if (argc != 2) {
        QTextStream(stderr) << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }

    // The same folder in every picture, whoever renders them.
    InstallerInfo *info = InstallerInfo::instance();
    info->setInstallPath(QStringLiteral("/opt/Zelto"));
    MainWindow window(*info);
    const QString failure = md5FailureText(tree.path());
    if (failure.isEmpty()) {
        QTextStream(stderr) << "the worker reported no failure\n";
        return 1;
    }
    window.move(100, 100);
    window.show();
    Renderer render(window, out);
    showProgress(window, 42);

    // The chooser lists a home folder as people have it.
    const QString home = QDir::homePath();
    for (const QString &folder : {QStringLiteral("下载"), QStringLiteral("图片"), QStringLiteral("文档"),
                                  QStringLiteral("桌面"), QStringLiteral("音乐")})
        QDir(home).mkpath(folder);

    auto *notice = new direxistdialog(&window, direxistdialog::Heading::HeaderBar);
    notice->setNotifyText(failure);
    // What follows the error notice: choose another path, or give up and close.
    auto *question = new direxistdialog(&window);
    question->setNotifyText(InstallCheck::failureQuestion(false));
    const bool ok = render.page(QStringLiteral("welcome"), 0, 0) && render.page(QStringLiteral("custom-path"), 0, 1)
                    && render.page(QStringLiteral("installing"), 1, 0) && render.page(QStringLiteral("finished"), 2, 0)
                    && render.dialog(QStringLiteral("dialog-agreement"), new AgreementNotifyDialog(&window))
                    && render.dialog(QStringLiteral("dialog-notice"), new direxistdialog(&window))
                    && render.dialog(QStringLiteral("dialog-error"), notice, 1)
                    && render.dialog(QStringLiteral("dialog-failure-question"), question, 1)
                    && render.dialog(QStringLiteral("dialog-folder-exists"), new direxistdialogex(&window))
                    && render.dialog(QStringLiteral("dialog-app-running"), new processexistdialogex(&window))
                    && render.dialog(QStringLiteral("dialog-exit"), new ExitDialog(info->displayName(), &window))
                    && render.chooser(QStringLiteral("directory-chooser"), home);
    return ok ? 0 : 1;
}
