#include "core/installerinfo.h"
#include "core/log.h"
#include "engine/installcheck.h"
#include "isolatedcontext.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "platform/registry.h"
#include "servicechat.h"
#include "settings.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QUrlQuery>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDisplayName = QStringLiteral("泽托加速器");
// Compared with endsWith, so whatever the log writes in front of the message does not matter.
const QString kExitLine = QStringLiteral("安装程序退出");
// The failure message is expected with a forward slash, while the manifest key below uses a
// backslash; both stand for the same file.
const QString kFailedEntry = QStringLiteral("resources/app.asar");
// The manifest names entries as Windows does.
const QString kFailedKey = QStringLiteral("resources\\app.asar");
// As long as the digest it replaces in the manifest, so the altered entry differs from the genuine
// one in value and not in form.
const QString kFakeDigest = QStringLiteral("00000000000000000000000000000000");

// A file that cannot be opened reads as empty. That lets launches() return an empty list when no
// program has written the record yet.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets a reader waiting on the named pipe go: it opens and closes the
// writing end. False while nobody reads yet.
bool releasePipe(const QString &path)
{
    // O_NONBLOCK makes the open fail at once when the pipe has no reader; without it the test's
    // thread would block here, and with it the window's event loop. Closing the sole writer then
    // gives the reader an end of file with no data.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// However a test ends, the worker waiting in the pipe gets to go, so the
// window can be destroyed.
void releasePipeEventually(const QString &path)
{
    // The deadline keeps a pipe that nobody reads from holding the test forever. qWait handles
    // events between attempts, so the window and its timers go on meanwhile.
    const QDeadlineTimer deadline(20000);
    while (!releasePipe(path) && !deadline.hasExpired())
        QTest::qWait(10);
}

// A copy of the application still running from an earlier test would add
// the closing question to a test's dialogs.
bool noCopyRuns()
{
    // Tests ask this through QTRY_VERIFY, because a process that was told to end can stay in the
    // process list for a moment.
    return !InstallCheck::anyRunning({QStringLiteral("zelto.exe"), QStringLiteral("zeltoSdk.exe")});
}

// WriteOnly truncates, so preInstallChecks can write the same file again for each row. A short
// write counts as failure.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The context with the directory a command line would have given it, if any.
InstallerInfo &withPath(InstallerInfo &info, const QString &path)
{
    // An empty path leaves the context with the default it worked out for itself.
    if (!path.isEmpty())
        info.setInstallPath(path);
    // Returning the same object lets the constructor below set the path inside its initialiser
    // list, before the window is built from the context.
    return info;
}

// Everything one window of a test needs, and what it did. The window gets a
// context of its own, never the process's.
class Installer
{
public:
    explicit Installer(const PayloadSource &source, const QString &installPath = QString())
        : window(withPath(info, installPath), source)
    {
        // Connected after the window is built, so the page it opens on is not in the list. A full
        // run therefore gives {1, 2}: progress, then finished, without the welcome page 0.
        QObject::connect(child<QTabWidget>("tabWidget"), &QTabWidget::currentChanged,
                         [this](int page) { pages.append(page); });
        // Keeps the maximum, so a later lower value of the bar does not hide that 100 was reached.
        QObject::connect(child<QProgressBar>("progressBarInstl"), &QProgressBar::valueChanged,
                         [this](int value) { highest = qMax(highest, value); });
        window.move(40, 30);
        window.show();
    }

    // Searches all descendants by object name and gives null when the name or the type does not
    // match. Callers use the result unchecked, so renaming a widget in the window means renaming
    // it here too.
    template<typename T = QWidget> T *child(const char *name) { return window.findChild<T *>(QLatin1String(name)); }

    int page() { return child<QTabWidget>("tabWidget")->currentIndex(); }

    // Tests that skip this get the AgreementNotifyDialog as their first dialog and must have an
    // answer ready for it.
    void acceptAgreement() { child<QCheckBox>("checkBoxAgreement")->setChecked(true); }

    // Opens the custom sub-page, where the path field is, and leaves the window there. The text
    // goes in as key events, so the field reacts as it does to a user's typing, which setText
    // would not fully reproduce.
    void typePath(const QString &path)
    {
        child<QPushButton>("btnCheckCustomInstl")->click();
        QLineEdit *field = child<QLineEdit>("instlPath");
        field->clear();
        QTest::keyClicks(field, path);
    }

    // This is the button of the custom sub-page; btnInstl is the one on the quick sub-page.
    // Dialogs raised by the click itself are answered before it returns, so the ModalDriver must
    // exist first, and its record can be checked right after.
    void install() { child<QPushButton>("btnInstall2")->click(); }

    // Must stay declared before the window: members are built in this order and destroyed in
    // reverse, and the window writes the chosen path into this object, so it has to outlive the
    // window.
    InstallerInfo info;
    MainWindow window;
    QList<int> pages;
    int highest = 0;
};

} // namespace

// Qt Test runs the private slots in the order declared here, calling a test once per row of its
// _data function. State carries over between them: the context's tree, the log, the launch record
// and the registry key written by installsWhereItsOwnContextSays.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installsAndLaunches_data();
    void installsAndLaunches();
    void installsWhereItsOwnContextSays();
    void failedInstallation_data();
    void failedInstallation();
    void preInstallChecks_data();
    void preInstallChecks();
    void declinedAgreementChangesNothing();
    void longPathFromCommandLineShownWhole();
    void runningCopy_data();
    void runningCopy();
    void serviceChatAddress();
    void directoryChooser_data();
    void directoryChooser();
    void closeOnWelcomePage_data();
    void closeOnWelcomePage();
    void quitWhileInstallingWaitsForTheWorker();
    void failureAfterQuitIsReported();
    void failureClosesTheQuitQuestion();

private:
    // Both macros must be defined by the build as string literals, since QStringLiteral accepts
    // nothing else.
    PayloadSource samplePayload() const { return {QStringLiteral(SAMPLE_ARCHIVE), QStringLiteral(SAMPLE_MANIFEST)}; }
    PayloadSource failingPayload() const;
    // A payload whose worker fails at once: no manifest.
    PayloadSource brokenPayload() const { return {QStringLiteral(SAMPLE_ARCHIVE), m_context->path("missing.json")}; }
    // A payload whose worker waits in its archive, a named pipe, until the
    // test lets it go (releasePipe); then it finds the archive empty.
    static PayloadSource heldPayload(const QString &pipe);
    QStringList launches() const;
    QStringList logLines() const;
    // Neither creates nor empties the folder. The path is new only while no other test or row uses
    // the same name.
    QString freshPath(const QString &name) const { return m_context->path(QStringLiteral("installs/") + name); }
    QProcess *startCopyOfSleep(const QString &name);

    // Created in initTestCase, so the helpers that build paths must not be called before it.
    std::unique_ptr<IsolatedContext> m_context;
    // The digest the sample manifest gives for the altered entry, which is what the archive's file
    // really has. The failure message must quote it next to the fake one.
    QString m_realDigest;
    // Owns the processes beyond the helper that starts them. Destroying a QProcess kills its
    // program, so clearing the list leaves no copy behind.
    std::vector<std::unique_ptr<QProcess>> m_sleepers;
};

// The order matters: the context comes first because the paths below are taken from it, and the
// working directory is set before the log is opened, which the tests later read from the context's
// root.
void TestMainWindow::initTestCase()
{
    m_context = std::make_unique<IsolatedContext>();
    QVERIFY(QDir::setCurrent(m_context->root()));
    QVERIFY(Log::process().open());
    // Child processes inherit the environment, so this has to be set before a test starts the
    // installed application. launches() reads the file named here.
    qputenv("ZELTO_RECORD_FILE", QFile::encodeName(m_context->path("launches.txt")));
    // An empty name gives the installs folder itself. The "existing" rows of preInstallChecks rely
    // on it being there.
    QVERIFY(QDir().mkpath(freshPath(QString())));

    QJsonObject manifest = QJsonDocument::fromJson(readAll(QStringLiteral(SAMPLE_MANIFEST))).object();
    m_realDigest = manifest.value(kFailedKey).toString();
    // Also proves that the key was found. A missing key would give an empty string, and the insert
    // below would then add an entry instead of changing one.
    QCOMPARE(m_realDigest.size(), 32);
    manifest.insert(kFailedKey, kFakeDigest);
    QVERIFY(writeAll(m_context->path("failing.json"), QJsonDocument(manifest).toJson()));
}

// The genuine archive with a manifest that is wrong for one entry, so the installation gets as far
// as comparing digests and fails there.
PayloadSource TestMainWindow::failingPayload() const
{
    return {QStringLiteral(SAMPLE_ARCHIVE), m_context->path("failing.json")};
}

PayloadSource TestMainWindow::heldPayload(const QString &pipe)
{
    // mkfifo refuses a name that already exists, so tests use different pipe names. A warning is
    // all that is possible here, because QVERIFY returns without a value and cannot be used in a
    // function that returns one.
    if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        qWarning("mkfifo %s failed", qPrintable(pipe));
    return {pipe, QStringLiteral(SAMPLE_MANIFEST)};
}

// One line per start: the installation directory, then the arguments, separated by tabs. Skipping
// empty parts drops the piece after the final newline.
QStringList TestMainWindow::launches() const
{
    return QString::fromUtf8(readAll(m_context->path("launches.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The log covers the whole run, so tests look at its last line or at how many lines were added,
// not at the total.
QStringList TestMainWindow::logLines() const
{
    return QString::fromUtf8(readAll(m_context->path("TarvikInstaller.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Gives a harmless process the name the installer looks for. Returns null if the program does not
// start. The process stays owned by m_sleepers, so callers must not delete it.
QProcess *TestMainWindow::startCopyOfSleep(const QString &name)
{
    const QString program = m_context->path(QStringLiteral("programs/") + name);
    QDir().mkpath(QFileInfo(program).path());
    // QFile::copy does not overwrite. In the second row of runningCopy the file is already there
    // from the first, the copy fails, and the existing program is started again.
    QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_sleepers.push_back(std::make_unique<QProcess>());
    QProcess *process = m_sleepers.back().get();
    // Ten minutes of sleep, far longer than the test needs, so the process cannot end by itself
    // and pass for one the installer closed.
    process->start(program, {QStringLiteral("600")});
    return process->waitForStarted() ? process : nullptr;
}

void TestMainWindow::installsAndLaunches_data()
{
    QTest::addColumn<QString>("onFinishedPage"); // "wait", "press" 立即体验, "close" the window
    QTest::addColumn<bool>("startUp");           // the start-with-system box ticked
    QTest::addColumn<QStringList>("launched");

    QTest::newRow("delayed launch") << "wait" << false << QStringList{QStringLiteral("-installstart")};
    QTest::newRow("try it now, once") << "press" << false << QStringList{QStringLiteral("-installstart")};
    QTest::newRow("with start-up") << "wait" << true
                                   << QStringList{QStringLiteral("-installstart"), QStringLiteral("-startup")};
    // An empty list means that nothing may be started at all.
    QTest::newRow("closed before the launch") << "close" << false << QStringList();
}

void TestMainWindow::installsAndLaunches()
{
    QFETCH(QString, onFinishedPage);
    QFETCH(bool, startUp);
    QFETCH(QStringList, launched);
    QFile::remove(m_context->path("launches.txt"));
    const QString dir = freshPath(QStringLiteral("e2e-%1/Zelto").arg(QTest::currentDataTag()));

    Installer installer(samplePayload());
    installer.child<QCheckBox>("checkStartUp")->setChecked(startUp);
    ModalDriver driver({true});
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    connect(installer.child<QTabWidget>("tabWidget"), &QTabWidget::currentChanged, &installer.window, [&](int page) {
        if (page != 2)
            return;
        if (onFinishedPage == QLatin1String("press"))
            installer.child<QPushButton>("btnInstlFinished")->click();
        else if (onFinishedPage == QLatin1String("close"))
            installer.window.close();
    });
    QTimer::singleShot(0, [&] {
        installer.typePath(dir);
        installer.install();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(120000);

    // The window closes itself after the launch, which ends the event loop.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(lastWindowClosed.count(), 1);
    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("AgreementNotifyDialog")});
    QVERIFY(driver.seen().first().masked);
    QCOMPARE(installer.highest, 100);
    QCOMPARE(installer.pages, (QList<int>{1, 2}));
    QCOMPARE(readAll(dir + QStringLiteral("/MyAppName.txt")),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    QVERIFY(logLines().last().endsWith(kExitLine));
    QVERIFY(!installer.child("mask")->isVisible());

    const QStringList expected =
        launched.isEmpty() ? QStringList() : QStringList{(QStringList{dir} + launched).join(QLatin1Char('\t'))};
    QTRY_COMPARE(launches(), expected);
    // Past the delayed launch: the application started at most once.
    const auto *launchDelay = installer.window.findChild<QTimer *>(QStringLiteral("launchDelay"));
    QVERIFY(launchDelay);
    QTRY_VERIFY_WITH_TIMEOUT(!launchDelay->isActive(), 20000);
    // A copy it started records itself before it ends.
    QTRY_VERIFY(noCopyRuns());
    QCOMPARE(launches(), expected);
}

void TestMainWindow::installsWhereItsOwnContextSays()
{
    // The process's context defaults to a folder of the test's tree, read
    // from the uninstall key of an earlier installation.
    const QString processDefault = freshPath(QStringLiteral("process-default/Zelto"));
    // The key's path comes from a temporary InstallerInfo, so the process's own context is not
    // touched before the value is written.
    Platform::RegistryKey key(InstallerInfo().uninstallKeyPath(), Platform::RegistryView::Bits64);
    QVERIFY(key.setString(QStringLiteral("InstallLocation"), processDefault));
    QCOMPARE(InstallerInfo::instance()->installPath(), processDefault);
    const QString dir = freshPath(QStringLiteral("own-context/Zelto"));

    Installer installer(samplePayload(), dir);
    installer.acceptAgreement();
    // No answers, because no dialog is expected: the agreement is ticked and the folder does not
    // exist yet. The count is checked once the installation is finished.
    ModalDriver driver(QList<bool>{});
    // The quick sub-page's button with nothing typed, so the target can come only from the context
    // given to the window.
    installer.child<QPushButton>("btnInstl")->click();

    QTRY_COMPARE_WITH_TIMEOUT(installer.page(), 2, 60000);
    QCOMPARE(driver.seen().size(), 0);
    QCOMPARE(readAll(dir + QStringLiteral("/MyAppName.txt")),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    // Finishing must leave the process's context as it was, and the folder it names must not even
    // be created.
    QCOMPARE(InstallerInfo::instance()->installPath(), processDefault);
    QVERIFY(!QFileInfo::exists(processDefault));
}

void TestMainWindow::failedInstallation_data()
{
    QTest::addColumn<bool>("chooseAgain");
    QTest::newRow("confirmed: back to the welcome page") << true;
    QTest::newRow("declined: the installer ends as failed") << false;
}

void TestMainWindow::failedInstallation()
{
    QFETCH(bool, chooseAgain);
    QFile::remove(m_context->path("launches.txt"));
    const QString dir = freshPath(QStringLiteral("failing-%1/Zelto").arg(chooseAgain));
    Installer installer(failingPayload());
    installer.acceptAgreement();
    installer.typePath(dir);
    // The first answer closes the notice about the digest, the second replies to the question
    // whether to choose another path.
    ModalDriver driver({true, chooseAgain});
    installer.install();
    QTRY_COMPARE_WITH_TIMEOUT(driver.seen().size(), 2, 60000);

    // The digest from the manifest comes first, the one computed from the file second. Swapping
    // them would still read well, so the test compares the whole text.
    const QString md5Text = QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n")
                                .arg(kFailedEntry, kFakeDigest, m_realDigest);
    QCOMPARE(driver.kinds(), (QStringList{QStringLiteral("direxistdialog 1"), QStringLiteral("direxistdialog 0")}));
    QCOMPARE(driver.seen().at(0).text, md5Text);
    QCOMPARE(driver.seen().at(1).text, QStringLiteral("当前安装失败，是否重新选择路径安装？"));
    QVERIFY(driver.seen().at(1).masked);
    // The notice has to be gone before the question opens; the two must not lie on top of each
    // other.
    QVERIFY(!driver.seen().at(1).stacked);
    QVERIFY(readAll(m_context->path("TarvikInstaller.log")).contains(md5Text.toUtf8()));

    if (chooseAgain) {
        QTRY_COMPARE(installer.page(), 0);
        QVERIFY(!installer.child("mask")->isVisible());
        // The failure code is set while the window is still open for another try, not just when
        // the user gives up.
        QCOMPARE(installer.window.exitCode(), 2);
        // Install works again: into the folder the first run made, then it
        // fails the same way and the user gives up.
        driver.setAnswers({true, false, false});
        installer.install();
        // Two dialogs from the first run plus three from this one: the existing folder, the digest
        // notice and the question.
        QTRY_COMPARE_WITH_TIMEOUT(driver.seen().size(), 5, 60000);
        QCOMPARE(driver.kinds().at(2), QStringLiteral("direxistdialogex"));
        QCOMPARE(driver.seen().at(3).text, md5Text);
    }
    // A failed installation is never shown as finished nor started: the
    // installer ends with the failure's exit code.
    QTRY_VERIFY(!installer.window.isVisible());
    // Page 2 must not appear. With a second try the list is progress, back to welcome, progress
    // again; without one it is progress alone.
    QCOMPARE(installer.pages, chooseAgain ? (QList<int>{1, 0, 1}) : QList<int>{1});
    QCOMPARE(installer.window.exitCode(), 2);
    QVERIFY(logLines().last().endsWith(kExitLine));
    QCOMPARE(launches(), QStringList());
}

void TestMainWindow::preInstallChecks_data()
{
    // Each row gives the path, the sub-page to install from, the answers, the first dialogs
    // expected, the text of the first one and whether the installation starts.
    QTest::addColumn<QString>("path"); // relative to the test's tree unless it starts with '/' or is "Zelto"
    QTest::addColumn<bool>("customPage");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("started");

    const QString notice = QStringLiteral("direxistdialog 0");
    QTest::newRow("relative") << "Zelto" << true << QList<bool>{} << QStringList{"QMessageBox"}
                              << "请输入完整的安装路径" << false;
    QTest::newRow("relative, quick sub-page")
        << "Zelto" << false << QList<bool>{} << QStringList{"QMessageBox"} << "请输入完整的安装路径" << false;
    QTest::newRow("root") << "/" << true << QList<bool>{} << QStringList{notice}
                          << "禁止将泽托加速器安装到根目录\r\n请重新选择一个路径" << false;
    QTest::newRow("desktop itself") << "home/Desktop" << true << QList<bool>{} << QStringList{notice}
                                    << "禁止将泽托加速器安装到桌面\r\n请重新选择一个路径" << false;
    // The ban covers the desktop folder itself and not what lies below it, so this row differs
    // from the one above by a single path component.
    QTest::newRow("inside the desktop") << "home/Desktop/Zelto" << true << QList<bool>{} << QStringList{} << QString()
                                        << true;
    QTest::newRow("existing, cancelled") << "installs" << true << QList<bool>{false} << QStringList{"direxistdialogex"}
                                         << QString() << false;
    QTest::newRow("existing, confirmed") << "installs" << true << QList<bool>{true} << QStringList{"direxistdialogex"}
                                         << QString() << true;
    QTest::newRow("missing, created with parents")
        << "new/deeper/Zelto" << true << QList<bool>{} << QStringList{} << QString() << true;
    // The parent is a regular file, so creating the folder fails whatever rights the user running
    // the test has.
    QTest::newRow("cannot be created") << "launches-dir-is-a-file/Zelto" << true << QList<bool>{} << QStringList{notice}
                                       << "当前路径无法创建文件夹，请重新选择一个路径" << false;
    QTest::newRow("a file, not a folder") << "launches-dir-is-a-file" << true << QList<bool>{} << QStringList{notice}
                                          << "当前路径无法创建文件夹，请重新选择一个路径" << false;
    // Here and in the two rows below the notice is answered with yes, which must still not let the
    // installation start.
    QTest::newRow("home itself") << "home" << true << QList<bool>{true} << QStringList{notice}
                                 << "禁止将泽托加速器安装到用户文件夹\r\n请重新选择一个路径" << false;
    QTest::newRow("/usr") << "/usr" << true << QList<bool>{true} << QStringList{notice}
                          << "禁止将泽托加速器安装到系统文件夹\r\n请重新选择一个路径" << false;
    QTest::newRow("/opt itself") << "/opt" << true << QList<bool>{true} << QStringList{notice}
                                 << "禁止将泽托加速器安装到系统文件夹\r\n请重新选择一个路径" << false;
    // Longer than the 259 characters a Windows field allows: kept whole.
    const QString deep =
        QStringLiteral("new") + QString(QStringLiteral("/") + QString(60, QLatin1Char('d'))).repeated(5);
    // The relative part alone has 3 + 5 × 61 = 308 characters. It is split into names of 60,
    // because a single name of that length would exceed what common file systems allow.
    QTest::newRow("long path, kept whole") << deep << true << QList<bool>{} << QStringList{} << QString() << true;
}

void TestMainWindow::preInstallChecks()
{
    QFETCH(QString, path);
    QFETCH(bool, customPage);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, message);
    QFETCH(bool, started);

    QVERIFY(writeAll(m_context->path("launches-dir-is-a-file"), "a file, not a folder"));
    QVERIFY(QDir().mkpath(m_context->path("home/Desktop")));
    // Makes sure the desktop resolves into the test's tree. Otherwise the desktop rows would be
    // checking an ordinary folder.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), m_context->path("home/Desktop"));
    if (path != QLatin1String("Zelto") && !path.startsWith(QLatin1Char('/')))
        path = m_context->path(path);
    // Removes what an earlier row created, so the missing folders really are missing.
    QDir(m_context->path("new")).removeRecursively();

    // Once a path is accepted the worker fails at once, so the rows that start need no real
    // installation.
    Installer installer(brokenPayload());
    installer.acceptAgreement();
    installer.typePath(path);
    // Returns to the quick sub-page after typing; the typed path still counts there.
    if (!customPage)
        installer.child<QPushButton>("btnCancel")->click();
    ModalDriver driver(answers);
    installer.child<QPushButton>(customPage ? "btnInstall2" : "btnInstl")->click();

    // Compares only the leading dialogs, since a row that starts can go on to the failure dialogs
    // of the broken payload. Refused rows have their exact number checked further down.
    QCOMPARE(driver.kinds().mid(0, dialogs.size()), dialogs);
    if (!message.isEmpty())
        QCOMPARE(driver.seen().first().text, message);
    // The context takes the path even when it is refused afterwards. Declining the agreement, by
    // contrast, leaves it unchanged.
    QCOMPARE(installer.info.installPath(), path);
    if (started) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(installer.pages.value(0), 1);
        // The broken payload fails; declining the question ends the installer.
        QTRY_VERIFY(!installer.window.isVisible());
        QCOMPARE(installer.window.exitCode(), 2);
        return;
    }
    QVERIFY(installer.pages.isEmpty());
    QCOMPARE(driver.seen().size(), dialogs.size());
    // The focus rule: after a refused path, the field is ready for another on the custom sub-page.
    const bool focusRule = customPage && !dialogs.contains(QStringLiteral("direxistdialogex"));
    auto *field = installer.child<QLineEdit>("instlPath");
    QCOMPARE(field->selectedText(), focusRule ? path : QString());
    if (focusRule)
        QCOMPARE(installer.window.focusWidget(), field);
}

void TestMainWindow::declinedAgreementChangesNothing()
{
    Installer installer(brokenPayload());
    const QString before = installer.info.installPath();
    installer.typePath(freshPath(QStringLiteral("declined/Zelto")));
    ModalDriver driver({false});
    installer.install();
    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("AgreementNotifyDialog")});
    QVERIFY(!installer.child<QCheckBox>("checkBoxAgreement")->isChecked());
    // The agreement is asked for before the path is stored or any folder made, so declining leaves
    // both the context and the disk as they were.
    QCOMPARE(installer.info.installPath(), before);
    QVERIFY(!QFileInfo::exists(freshPath(QStringLiteral("declined"))));
    QVERIFY(installer.pages.isEmpty());
}

void TestMainWindow::longPathFromCommandLineShownWhole()
{
    // One name of 300 characters, more than common file systems accept. That does no harm, because
    // the test only reads the field and never installs.
    const QString path = freshPath(QString(300, QLatin1Char('l')));
    Installer installer(brokenPayload(), path);
    QCOMPARE(installer.child<QLineEdit>("instlPath")->text(), path);
}

void TestMainWindow::runningCopy_data()
{
    QTest::addColumn<bool>("closeIt");
    QTest::newRow("declined: nothing happens") << false;
    QTest::newRow("accepted: ended, installation goes on") << true;
}

void TestMainWindow::runningCopy()
{
    QFETCH(bool, closeIt);
    QProcess *running = startCopyOfSleep(QStringLiteral("zelto.exe"));
    // This name and the next contain "zelto.exe" without being equal to it. Both processes must
    // survive, which shows that the whole name is compared.
    QProcess *longer = startCopyOfSleep(QStringLiteral("myzelto.exe"));
    QProcess *longerStill = startCopyOfSleep(QStringLiteral("zelto.exe.old"));
    QVERIFY(running && longer && longerStill);

    const QString dir = freshPath(QStringLiteral("running-%1/Zelto").arg(closeIt));
    Installer installer(brokenPayload());
    installer.acceptAgreement();
    installer.typePath(dir);
    ModalDriver driver({closeIt});
    installer.install();

    QCOMPARE(driver.kinds().value(0), QStringLiteral("processexistdialogex"));
    QVERIFY(driver.seen().first().masked);
    if (closeIt) {
        // QProcess learns of the end through the event loop, hence the retry. CrashExit means that
        // a signal ended the process, since sleep would otherwise have exited normally.
        QTRY_COMPARE(running->state(), QProcess::NotRunning);
        QCOMPARE(running->exitStatus(), QProcess::CrashExit);
        // The window looks again on its own timer, after the process is gone.
        QTRY_COMPARE(installer.pages.value(0), 1);
        QTRY_VERIFY(!installer.window.isVisible());
    } else {
        // Declining ends the attempt: no second dialog, no page change and no folder, and the
        // process is left alone.
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY(installer.pages.isEmpty());
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(dir));
    }
    QCOMPARE(longer->state(), QProcess::Running);
    QCOMPARE(longerStill->state(), QProcess::Running);
    // After the declined row zelto.exe is still running. Waiting for the end of each process keeps
    // it from raising the closing question in later tests.
    for (auto &sleeper : m_sleepers) {
        sleeper->kill();
        sleeper->waitForFinished();
    }
    m_sleepers.clear();
}

void TestMainWindow::serviceChatAddress()
{
    const QUrl url = ServiceChat::url();
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QString::fromUtf8(Settings::customerServiceHost));
    QCOMPARE(url.path(), QStringLiteral("/phone_webChat.html"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("accountId")), QString::fromUtf8(Settings::customerServiceAccountId));
    QCOMPARE(query.queryItemValue(QStringLiteral("chatId")), QString::fromUtf8(Settings::customerServiceChatId));
    // Rules out further parameters, which the two comparisons above would not notice.
    QCOMPARE(query.queryItems().size(), 2);
}

void TestMainWindow::directoryChooser_data()
{
    QTest::addColumn<QString>("chosen"); // empty: cancelled; "@": the test's tree
    QTest::addColumn<QString>("shown");

    // The application's folder is appended to the choice. The root is the special case: the result
    // must be "/Zelto", without a doubled slash.
    QTest::newRow("root") << "/"
                          << "/Zelto";
    QTest::newRow("folder") << "@/Games"
                            << "@/Games/Zelto";
    QTest::newRow("cancelled") << ""
                               << "/before";
}

void TestMainWindow::directoryChooser()
{
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    chosen.replace(QLatin1Char('@'), m_context->root());
    shown.replace(QLatin1Char('@'), m_context->root());
    // The dialog accepts existing directories, so the folder has to be there before it is chosen.
    QVERIFY(QDir().mkpath(m_context->path("Games")));

    Installer installer(brokenPayload());
    installer.typePath(QStringLiteral("/before"));
    QTimer chooser;
    // The click on btnBrowse does not return while the dialog is open, so the dialog is handled
    // from a timer running in its event loop. Ticks before it appears find no QFileDialog and do
    // nothing.
    connect(&chooser, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, so that a later tick cannot act on the dialog a second time.
        chooser.stop();
        if (chosen.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(chosen);
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    chooser.start(5);
    installer.child<QPushButton>("btnBrowse")->click();
    QCOMPARE(installer.child<QLineEdit>("instlPath")->text(), shown);
}

void TestMainWindow::closeOnWelcomePage_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

void TestMainWindow::closeOnWelcomePage()
{
    QFETCH(bool, confirm);
    Installer installer(brokenPayload());
    QVERIFY(QTest::qWaitForWindowExposed(&installer.window));
    // Earlier tests have written to the same log, so only the difference counts: one line more if
    // the close is confirmed, none if it is cancelled.
    const int linesBefore = logLines().size();
    ModalDriver driver({confirm});
    // QWidget::close returns whether the window accepted the close, which must match the answer
    // given in the dialog.
    QCOMPARE(installer.window.close(), confirm);

    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("ExitDialog")});
    QVERIFY(driver.seen().first().masked);
    QCOMPARE(installer.window.isVisible(), !confirm);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), linesBefore + (confirm ? 1 : 0));
    if (confirm)
        QVERIFY(lines.last().endsWith(kExitLine));
}

void TestMainWindow::quitWhileInstallingWaitsForTheWorker()
{
    QFile::remove(m_context->path("launches.txt"));
    const QString dir = freshPath(QStringLiteral("quit/Zelto"));
    Installer installer(samplePayload());
    installer.acceptAgreement();
    installer.typePath(dir);
    ModalDriver driver({true});
    // Alt+F4 as soon as the first progress shows: the worker is busy then.
    bool hiddenAtOnce = false;
    connect(installer.child<QProgressBar>("progressBarInstl"), &QProgressBar::valueChanged, &installer.window,
            [&](int value) {
                if (value > 0 && driver.seen().isEmpty() && installer.window.isVisible()) {
                    installer.window.close();
                    hiddenAtOnce = !installer.window.isVisible();
                }
            });
    QTimer::singleShot(0, [&] { installer.install(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(120000);

    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("ExitDialog")});
    QVERIFY(hiddenAtOnce);
    // The installation is complete, the exit line follows the worker's last
    // step, and nothing was started.
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/MyAppName.txt")));
    QVERIFY(logLines().last().endsWith(kExitLine));
    // The application starts only from the finished page, which never showed.
    QVERIFY(!installer.pages.contains(2));
    QVERIFY(!installer.window.findChild<QTimer *>(QStringLiteral("launchDelay"))->isActive());
    QTRY_VERIFY(noCopyRuns());
    QCOMPARE(launches(), QStringList());
}

void TestMainWindow::failureAfterQuitIsReported()
{
    const QString pipe = m_context->path("held-after-quit.7z");
    // A copy that is still ending would put a closing question in front of the dialogs and use up
    // the first answer.
    QTRY_VERIFY(noCopyRuns());
    Installer installer(heldPayload(pipe));
    // Declared after the installer, so it runs before the window is destroyed, even when a failed
    // check leaves the test early. A worker still blocked on the pipe is released first.
    const auto letGo = qScopeGuard([&] { releasePipeEventually(pipe); });
    installer.acceptAgreement();
    installer.typePath(freshPath(QStringLiteral("quit-failing/Zelto")));
    // In order: confirm quitting, close the failure notice, decline to choose another path.
    ModalDriver driver({true, true, false});
    installer.install();
    // close() reports false because the window does not accept the close while the worker is busy.
    // It hides instead, as the next check shows.
    QVERIFY(!installer.window.close());
    QVERIFY(!installer.window.isVisible());
    QCOMPARE(driver.kinds(), QStringList{QStringLiteral("ExitDialog")});
    // Once only: QTRY_VERIFY evaluates its expression again at the end.
    bool released = false;
    QTRY_VERIFY(released = released || releasePipe(pipe));

    // The window comes back to tell why, and giving up ends as failed.
    QTRY_VERIFY(driver.seen().size() == 3 && !installer.window.isVisible());
    QCOMPARE(driver.kinds(), (QStringList{QStringLiteral("ExitDialog"), QStringLiteral("direxistdialog 1"),
                                          QStringLiteral("direxistdialog 0")}));
    QVERIFY(driver.seen().at(1).masked);
    QCOMPARE(installer.window.exitCode(), 2);
    // The exact wording is not fixed here. What matters is that the user gets a reason and that
    // the log contains the same text.
    const QString reason = driver.seen().at(1).text;
    QVERIFY(!reason.isEmpty());
    QVERIFY(readAll(m_context->path("TarvikInstaller.log")).contains(reason.toUtf8()));
}

void TestMainWindow::failureClosesTheQuitQuestion()
{
    const QString pipe = m_context->path("held-under-question.7z");
    QTRY_VERIFY(noCopyRuns());
    Installer installer(heldPayload(pipe));
    const auto letGo = qScopeGuard([&] { releasePipeEventually(pipe); });
    installer.acceptAgreement();
    installer.typePath(freshPath(QStringLiteral("quit-question/Zelto")));
    // Alt+F4 during the installation, the question left unanswered: the
    // worker fails meanwhile.
    ModalDriver driver({true, false});
    // The quit question gets no answer from the list, so the two answers above go to the failure
    // notice and to the question after it.
    driver.leaveOpen(QStringLiteral("ExitDialog"));
    QTimer release;
    // close() below stays in the quit question, so the pipe is released from a timer that its
    // event loop keeps running. Waiting until a dialog has been seen makes the worker fail while
    // that question is open.
    connect(&release, &QTimer::timeout, [&] {
        if (!driver.seen().isEmpty() && releasePipe(pipe))
            release.stop();
    });
    release.start(5);
    installer.install();
    installer.window.close();

    QTRY_VERIFY(!installer.window.isVisible());
    QCOMPARE(driver.kinds(), (QStringList{QStringLiteral("ExitDialog"), QStringLiteral("direxistdialog 1"),
                                          QStringLiteral("direxistdialog 0")}));
    // The failure must close the quit question before showing its own dialogs, so none of the
    // three may have opened on top of another.
    for (const ModalDriver::Seen &seen : driver.seen())
        QVERIFY2(!seen.stacked, qPrintable(seen.kind));
    QCOMPARE(installer.window.exitCode(), 2);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
