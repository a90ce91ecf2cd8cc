// The installer's window as people see it: the real executable on a real X
// server with a window manager, driven from outside with xdotool.
#include "testenvironment.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

QProcessEnvironment displayEnvironment(const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// An xwd dump of a 24-bit TrueColor window, as Xvfb's default visual gives it.
QImage readXwd(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream in(&file);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 header[25];
    for (quint32 &field : header)
        in >> field;
    const quint32 headerSize = header[0], width = header[4], height = header[5], byteOrder = header[7],
                  bitsPerPixel = header[11], bytesPerLine = header[12], colours = header[19];
    constexpr quint32 kColourEntryBytes = 12;
    if (in.status() != QDataStream::Ok || bitsPerPixel != 32 || byteOrder != 0)
        return {};
    file.seek(headerSize + colours * kColourEntryBytes);
    const QByteArray pixels = file.read(qint64(bytesPerLine) * height);
    if (pixels.size() != qint64(bytesPerLine) * height)
        return {};
    QImage image(reinterpret_cast<const uchar *>(pixels.constData()), int(width), int(height),
                 int(bytesPerLine), QImage::Format_RGB32);
    return image.copy();
}

} // namespace

class TestXWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void windowShowsAndComesBackToTheFront();
    void closeAsksAndInstallationRunsToTheLaunch();

private:
    QString tool(const QString &program, const QStringList &arguments);
    QString windowOfSize(qint64 pid, const QString &size, int timeoutMs = 30000);
    bool waitForViewable(const QString &window, bool viewable, int timeoutMs = 30000);
    void click(const QString &window, int x, int y);
    QString clickForDialog(qint64 pid, const QString &window, int x, int y);
    bool clickToDismiss(const QString &dialog, int x, int y);
    void startInstaller(QProcess &installer, const QStringList &arguments);
    QImage screenshot(const QString &window);

    std::unique_ptr<IsolatedEnvironment> m_env;
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};

void TestXWindow::initTestCase()
{
    for (const char *program : {"Xvfb", "openbox", "xdotool", "xwd", "xwininfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
    // Xvfb picks a free display itself and tells which on its output; at 96 dpi
    // one window pixel is one screen pixel. Without -noreset it resets when its
    // last client leaves and refuses the next test's window manager meanwhile.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                                           QStringLiteral("96"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp")});
    QVERIFY(m_server.waitForStarted());
    const QDeadlineTimer deadline(30000);
    while (!m_server.canReadLine() && !deadline.hasExpired())
        QVERIFY(m_server.waitForReadyRead(int(deadline.remainingTime())));
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
    QVERIFY(m_display.size() > 1);
}

void TestXWindow::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    // A window manager, for minimising and activation as on a desktop; its
    // theme comes from the machine's shared folders, which it only reads.
    QProcessEnvironment desktop = displayEnvironment(m_display);
    desktop.remove(QStringLiteral("XDG_DATA_DIRS"));
    desktop.remove(QStringLiteral("XDG_CONFIG_DIRS"));
    m_windowManager.setProcessEnvironment(desktop);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(m_windowManager.waitForStarted());
    const QDeadlineTimer deadline(30000);
    while (!tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"))) {
        const bool gone = m_windowManager.state() == QProcess::NotRunning;
        QVERIFY2(!gone && !deadline.hasExpired(),
                 qPrintable(QStringLiteral("the window manager did not start: ")
                            + QString::fromLocal8Bit(m_windowManager.readAll())));
        QTest::qWait(50);
    }
}

void TestXWindow::cleanup()
{
    m_windowManager.terminate();
    m_windowManager.waitForFinished();
    m_env.reset();
}

void TestXWindow::cleanupTestCase()
{
    // Terminated, not killed, so the server removes its socket and lock.
    m_server.terminate();
    m_server.waitForFinished();
}

QString TestXWindow::tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment(m_display));
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestXWindow::startInstaller(QProcess &installer, const QStringList &arguments)
{
    installer.setProcessEnvironment(displayEnvironment(m_display));
    installer.setWorkingDirectory(m_env->root());
    installer.setProcessChannelMode(QProcess::ForwardedChannels);
    installer.start(QStringLiteral(INSTALLER_PATH), arguments);
}

// The installer's visible top-level window of the given size: the main window
// is 700x450, its dialogs 400x260.
QString TestXWindow::windowOfSize(qint64 pid, const QString &size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QStringList windows = tool(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(pid)})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            if (tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window})
                    .contains(QStringLiteral("Geometry: ") + size))
                return window;
        }
        QTest::qWait(50);
    }
    return QString();
}

// A destroyed window counts as not viewable.
bool TestXWindow::waitForViewable(const QString &window, bool viewable, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
               .contains(QLatin1String("Map State: IsViewable"))
           != viewable) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The window's picture once it holds more than a plain background.
QImage TestXWindow::screenshot(const QString &window)
{
    const QString dump = m_env->path(QStringLiteral("window.xwd"));
    const QDeadlineTimer deadline(30000);
    QImage shot;
    while (!deadline.hasExpired()) {
        tool(QStringLiteral("xwd"), {QStringLiteral("-silent"), QStringLiteral("-id"), window,
                                     QStringLiteral("-out"), dump});
        shot = readXwd(dump);
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 5) {
            for (int x = 0; x < shot.width(); x += 5)
                colours.insert(shot.pixel(x, y));
        }
        if (colours.size() > 20)
            return shot;
        QTest::qWait(100);
    }
    return QImage();
}

// Coordinates inside the window, as in its form.
void TestXWindow::click(const QString &window, int x, int y)
{
    tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                     QStringLiteral("--window"), window, QString::number(x),
                                     QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

// A window that has just appeared may not take input yet (the window manager
// still places it), so a click is repeated until it shows its effect.
constexpr int kClickAttempts = 10;
constexpr int kClickEffectMs = 5000;

QString TestXWindow::clickForDialog(qint64 pid, const QString &window, int x, int y)
{
    for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
        click(window, x, y);
        const QString dialog = windowOfSize(pid, QStringLiteral("400x260"), kClickEffectMs);
        if (!dialog.isEmpty())
            return dialog;
    }
    return QString();
}

bool TestXWindow::clickToDismiss(const QString &dialog, int x, int y)
{
    for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
        click(dialog, x, y);
        if (waitForViewable(dialog, false, kClickEffectMs))
            return true;
    }
    return false;
}

void TestXWindow::windowShowsAndComesBackToTheFront()
{
    QProcess installer;
    startInstaller(installer, {QStringLiteral("/DIR=") + m_env->path(QStringLiteral("Zelto"))});
    QVERIFY(installer.waitForStarted());
    const QString window = windowOfSize(installer.processId(), QStringLiteral("700x450"));
    QVERIFY2(!window.isEmpty(), "no 700 x 450 window appeared");

    // What the screen shows is the drawn window, not an empty frame (a window
    // is mapped a moment before it is painted).
    const QImage shot = screenshot(window);
    QCOMPARE(shot.size(), QSize(700, 450));
    QVERIFY(shot.save(m_env->path(QStringLiteral("window.png"))));

    tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window});
    QVERIFY(waitForViewable(window, false));

    QProcess later;
    startInstaller(later, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + m_env->path(QStringLiteral("later"))});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(m_env->path(QStringLiteral("later"))));
    QVERIFY(waitForViewable(window, true));
    QTRY_COMPARE(tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed(), window);

    // Closing on the welcome page asks first; confirming ends the installer.
    const QString question = clickForDialog(installer.processId(), window, 666, 24);
    QVERIFY2(!question.isEmpty(), "closing did not ask");
    QVERIFY(clickToDismiss(question, 296, 200));
    QVERIFY(installer.waitForFinished(30000));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 0);
}

void TestXWindow::closeAsksAndInstallationRunsToTheLaunch()
{
    const QString installDir = m_env->path(QStringLiteral("Zelto"));
    const QString record = m_env->path(QStringLiteral("launches.txt"));
    qputenv("ZELTO_RECORD_FILE", QFile::encodeName(record));
    QProcess installer;
    startInstaller(installer, {QStringLiteral("/DIR=") + installDir});
    qunsetenv("ZELTO_RECORD_FILE");
    QVERIFY(installer.waitForStarted());
    const QString window = windowOfSize(installer.processId(), QStringLiteral("700x450"));
    QVERIFY2(!window.isEmpty(), "no 700 x 450 window appeared");

    // Cancelling the quit question keeps the window.
    const QString question = clickForDialog(installer.processId(), window, 666, 24);
    QVERIFY2(!question.isEmpty(), "closing did not ask");
    QVERIFY(clickToDismiss(question, 106, 200));
    QCOMPARE(installer.state(), QProcess::Running);

    // Installing without the ticked box brings the agreement reminder first.
    const QString reminder = clickForDialog(installer.processId(), window, 354, 322);
    QVERIFY2(!reminder.isEmpty(), "no agreement reminder");
    QVERIFY(clickToDismiss(reminder, 106, 190));

    // The finished page starts the application by itself, then the installer ends.
    QVERIFY(installer.waitForFinished(120000));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 0);
    QFile launches(record);
    QTRY_VERIFY(launches.exists());
    QVERIFY(launches.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(launches.readAll()), installDir + QStringLiteral("\t-installstart\n"));
}

QTEST_GUILESS_MAIN(TestXWindow)
#include "tst_xwindow.moc"
