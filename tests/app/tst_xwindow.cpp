// The installer's window as people see it: the real executable on a real X
// server, with and without a window manager or a compositor, at 96 and 120
// dpi, driven from outside with xdotool and read back with xwd.
#include "testenvironment.h"

#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QtMath>

namespace {

QProcessEnvironment displayEnvironment(const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// An xwd dump of a TrueColor window or of the root: 32 bits per pixel for a
// window, 24 for the root of Xvfb's framebuffer; blue, green, red in the
// first three bytes of each pixel either way.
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
    if (in.status() != QDataStream::Ok || (bitsPerPixel != 32 && bitsPerPixel != 24) || byteOrder != 0
        || bytesPerLine < width * (bitsPerPixel / 8))
        return {};
    file.seek(headerSize + colours * kColourEntryBytes);
    const QByteArray pixels = file.read(qint64(bytesPerLine) * height);
    if (pixels.size() != qint64(bytesPerLine) * height)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const auto *data = reinterpret_cast<const uchar *>(pixels.constData());
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const uchar *pixel = data + y * bytesPerLine + x * (bitsPerPixel / 8);
            line[x] = qRgb(pixel[2], pixel[1], pixel[0]);
        }
    }
    return image;
}

// The share of pixels of two pictures of one size that look alike.
double sameLook(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    constexpr int kTolerance = 8;
    qint64 alike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            alike += qAbs(qRed(p) - qRed(q)) <= kTolerance && qAbs(qGreen(p) - qGreen(q)) <= kTolerance
                     && qAbs(qBlue(p) - qBlue(q)) <= kTolerance;
        }
    }
    return double(alike) / (qint64(a.width()) * a.height());
}

// The form's sizes; on the screen they are scaled by dpi / 96.
constexpr int kFormWidth = 700;
constexpr int kFormHeight = 450;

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
    void dialogsAreOnTheScreen_data();
    void dialogsAreOnTheScreen();

private:
    QString startServer(QProcess &server, int dpi);
    bool startDesktop(QProcess &desktop, const QString &program);
    QString tool(const QString &program, const QStringList &arguments);
    QRect geometry(const QString &window);
    QStringList visibleWindows(qint64 pid);
    QString mainWindow(qint64 pid, int timeoutMs = 30000);
    QString dialogWindow(qint64 pid, const QString &mainWindow, int timeoutMs);
    bool waitForViewable(const QString &window, bool viewable, int timeoutMs = 30000);
    void click(const QString &window, int x, int y);
    QString clickForDialog(qint64 pid, const QString &window, int x, int y);
    bool clickToDismiss(const QString &dialog, int x, int y);
    void startInstaller(QProcess &installer, const QStringList &arguments);
    QImage xwd(const QStringList &target);
    QImage screenshot(const QString &window);
    bool shownOverWindow(const QString &dialog, const QString &window);

    std::unique_ptr<IsolatedEnvironment> m_env;
    QProcess m_server;
    QProcess m_windowManager;
    QString m_sharedDisplay;
    // The display the helpers talk to, and how much it scales the form.
    QString m_display;
    double m_scale = 1;
    // A server and a desktop of a test's own, stopped after it.
    QProcess m_ownServer;
    QProcess m_ownDesktop;
};

// Xvfb picks a free display itself and tells which on its output. Without
// -noreset it resets when its last client leaves and refuses the next test's
// window manager meanwhile.
QString TestXWindow::startServer(QProcess &server, int dpi)
{
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24"), QStringLiteral("-dpi"), QString::number(dpi),
                  QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted())
        return QString();
    const QDeadlineTimer deadline(30000);
    while (!server.canReadLine()) {
        if (deadline.hasExpired() || !server.waitForReadyRead(int(deadline.remainingTime())))
            return QString();
    }
    const QString number = QString::fromLatin1(server.readLine()).trimmed();
    return number.isEmpty() ? QString() : QLatin1Char(':') + number;
}

// openbox, a window manager for minimising and activation as on a desktop, or
// xcompmgr, a compositor; each announces itself once it manages the screen.
// openbox's theme comes from the machine's shared folders, which it only reads.
bool TestXWindow::startDesktop(QProcess &desktop, const QString &program)
{
    QProcessEnvironment environment = displayEnvironment(m_display);
    environment.remove(QStringLiteral("XDG_DATA_DIRS"));
    environment.remove(QStringLiteral("XDG_CONFIG_DIRS"));
    desktop.setProcessEnvironment(environment);
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    const bool windowManager = program == QLatin1String("openbox");
    desktop.start(program, windowManager ? QStringList{QStringLiteral("--sm-disable")} : QStringList());
    if (!desktop.waitForStarted())
        return false;
    const QDeadlineTimer deadline(30000);
    const auto ready = [&] {
        if (windowManager)
            return tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"));
        // The compositor's selection window carries its name.
        return tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
            .contains(QLatin1String("\"xcompmgr\""));
    };
    while (!ready()) {
        if (desktop.state() == QProcess::NotRunning || deadline.hasExpired()) {
            qWarning().noquote() << program << "did not start:" << QString::fromLocal8Bit(desktop.readAll());
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

void TestXWindow::initTestCase()
{
    for (const char *program : {"Xvfb", "openbox", "xcompmgr", "xdotool", "xwd", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
    // At 96 dpi one window pixel is one screen pixel.
    m_sharedDisplay = startServer(m_server, 96);
    QVERIFY(!m_sharedDisplay.isEmpty());
}

void TestXWindow::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_display = m_sharedDisplay;
    m_scale = 1;
    QVERIFY(startDesktop(m_windowManager, QStringLiteral("openbox")));
}

void TestXWindow::cleanup()
{
    // Terminated, not killed, so a server removes its socket and lock.
    for (QProcess *process : {&m_ownDesktop, &m_ownServer, &m_windowManager}) {
        process->terminate();
        process->waitForFinished();
    }
    m_env.reset();
}

void TestXWindow::cleanupTestCase()
{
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

// Where the window is on the screen, in screen pixels.
QRect TestXWindow::geometry(const QString &window)
{
    const QStringList lines =
        tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QHash<QString, int> values;
    for (const QString &line : lines)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

void TestXWindow::startInstaller(QProcess &installer, const QStringList &arguments)
{
    installer.setProcessEnvironment(displayEnvironment(m_display));
    installer.setWorkingDirectory(m_env->root());
    installer.setProcessChannelMode(QProcess::ForwardedChannels);
    installer.start(QStringLiteral(INSTALLER_PATH), arguments);
}

// The windows of the process that are mapped now.
QStringList TestXWindow::visibleWindows(qint64 pid)
{
    return tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The installer's main window, once it shows; its width tells the scale.
QString TestXWindow::mainWindow(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QString &window : visibleWindows(pid)) {
            const QRect shown = geometry(window);
            if (shown.width() >= kFormWidth) {
                m_scale = double(shown.width()) / kFormWidth;
                return window;
            }
        }
        QTest::qWait(50);
    }
    return QString();
}

// Any other window the installer shows: one of its dialogs.
QString TestXWindow::dialogWindow(qint64 pid, const QString &mainWindow, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QString &window : visibleWindows(pid)) {
            if (window != mainWindow && geometry(window).width() > 1)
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

// xwd of a window ("-id", id) or of the whole screen as the server shows it
// ("-root").
QImage TestXWindow::xwd(const QStringList &target)
{
    const QString dump = m_env->path(QStringLiteral("window.xwd"));
    tool(QStringLiteral("xwd"), QStringList{QStringLiteral("-silent"), QStringLiteral("-out"), dump} + target);
    return readXwd(dump);
}

// The window's picture once it holds more than a plain background.
QImage TestXWindow::screenshot(const QString &window)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QImage shot = xwd({QStringLiteral("-id"), window});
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

// The dialog is centred over the window, and the screen, as the server shows
// it without asking each window, has the dialog's own picture there. Its
// rounded corners are left out: they show what lies beneath.
bool TestXWindow::shownOverWindow(const QString &dialog, const QString &window)
{
    const QRect dialogArea = geometry(dialog);
    const QRect windowArea = geometry(window);
    if ((dialogArea.center() - windowArea.center()).manhattanLength() > 4) {
        qWarning() << "dialog at" << dialogArea << "over the window at" << windowArea;
        return false;
    }
    const int corner = qCeil(12 * m_scale);
    const QRect inner = QRect(QPoint(0, 0), dialogArea.size()).adjusted(corner, corner, -corner, -corner);
    constexpr double kAlike = 0.97;
    double alike = 0;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QImage drawn = screenshot(dialog);
        const QImage screen = xwd({QStringLiteral("-root")});
        alike = sameLook(drawn.copy(inner), screen.copy(inner.translated(dialogArea.topLeft())));
        if (alike >= kAlike)
            return true;
        QTest::qWait(100);
    }
    screenshot(dialog).save(m_env->path(QStringLiteral("dialog.png")));
    xwd({QStringLiteral("-root")}).save(m_env->path(QStringLiteral("screen.png")));
    qWarning() << "only" << alike << "of the dialog's pixels are on the screen";
    return false;
}

// Coordinates inside the window, as in its form; the screen scales them.
void TestXWindow::click(const QString &window, int x, int y)
{
    tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                                     window, QString::number(qRound(x * m_scale)), QString::number(qRound(y * m_scale)),
                                     QStringLiteral("click"), QStringLiteral("1")});
}

// A window that has just appeared may not take input yet (the window manager
// still places it), so a click is repeated until it shows its effect.
constexpr int kClickAttempts = 10;
constexpr int kClickEffectMs = 5000;

QString TestXWindow::clickForDialog(qint64 pid, const QString &window, int x, int y)
{
    for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
        click(window, x, y);
        const QString dialog = dialogWindow(pid, window, kClickEffectMs);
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
    const QString window = mainWindow(installer.processId());
    QVERIFY2(!window.isEmpty(), "no window appeared");

    // What the screen shows is the drawn window, not an empty frame (a window
    // is mapped a moment before it is painted).
    const QImage shot = screenshot(window);
    QCOMPARE(shot.size(), QSize(kFormWidth, kFormHeight));
    QVERIFY(shot.save(m_env->path(QStringLiteral("window.png"))));

    tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window});
    QVERIFY(waitForViewable(window, false));

    QProcess later;
    startInstaller(later,
                   {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + m_env->path(QStringLiteral("later"))});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(m_env->path(QStringLiteral("later"))));
    QVERIFY(waitForViewable(window, true));
    QTRY_COMPARE(tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed(), window);

    // Closing on the welcome page asks first; confirming ends the installer.
    const QString question = clickForDialog(installer.processId(), window, 666, 24);
    QVERIFY2(!question.isEmpty(), "closing did not ask");
    QVERIFY(shownOverWindow(question, window));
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
    const QString window = mainWindow(installer.processId());
    QVERIFY2(!window.isEmpty(), "no window appeared");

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

void TestXWindow::dialogsAreOnTheScreen_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("desktop");

    QTest::newRow("96 dpi, no window manager") << 96 << QString();
    QTest::newRow("120 dpi, no window manager") << 120 << QString();
    QTest::newRow("120 dpi, openbox") << 120 << QStringLiteral("openbox");
    QTest::newRow("96 dpi, compositor") << 96 << QStringLiteral("xcompmgr");
    QTest::newRow("120 dpi, compositor") << 120 << QStringLiteral("xcompmgr");
}

// What a monitor shows: every dialog, over the window it belongs to.
void TestXWindow::dialogsAreOnTheScreen()
{
    QFETCH(int, dpi);
    QFETCH(QString, desktop);

    m_display = startServer(m_ownServer, dpi);
    QVERIFY(!m_display.isEmpty());
    if (!desktop.isEmpty())
        QVERIFY(startDesktop(m_ownDesktop, desktop));
    QProcess installer;
    startInstaller(installer, {QStringLiteral("/DIR=") + m_env->path(QStringLiteral("Zelto"))});
    QVERIFY(installer.waitForStarted());
    const QString window = mainWindow(installer.processId());
    QVERIFY2(!window.isEmpty(), "no window appeared");
    // Scaled by dpi / 96, give or take the rounding of one pixel.
    const QSize shown = geometry(window).size();
    QVERIFY2(qAbs(shown.width() - kFormWidth * dpi / 96) <= 1 && qAbs(shown.height() - kFormHeight * dpi / 96) <= 1,
             qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
    QVERIFY(!screenshot(window).isNull());

    const QString question = clickForDialog(installer.processId(), window, 666, 24);
    QVERIFY2(!question.isEmpty(), "closing did not ask");
    QVERIFY(shownOverWindow(question, window));
    QVERIFY(clickToDismiss(question, 106, 200));

    const QString reminder = clickForDialog(installer.processId(), window, 354, 322);
    QVERIFY2(!reminder.isEmpty(), "no agreement reminder");
    QVERIFY(shownOverWindow(reminder, window));
    QVERIFY(clickToDismiss(reminder, 296, 190));

    installer.kill();
    installer.waitForFinished();
}

QTEST_GUILESS_MAIN(TestXWindow)
#include "tst_xwindow.moc"
