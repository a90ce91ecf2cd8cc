/*
 * Checks how InstallCheck sorts a chosen install path, creates it, words a failed installation and
 * reports too little disk space. One small tree is built in an isolated environment before the
 * first test; the tables name paths in it, which the tests make absolute through m_env. The tree
 * is shared and not rebuilt, so folders made by the creation tests stay for the tests after them,
 * while classification runs first and sees the tree as built. The disk space rows hand in their
 * numbers instead of asking a disk.
 */
#include "engine/installcheck.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <sys/stat.h>

// The table stores its cells by metatype, so QFETCH can carry the enum only once it is declared
// here.
Q_DECLARE_METATYPE(InstallCheck::Directory)

class TestInstallCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void classify_data();
    void classify();
    void create_data();
    void create();
    void createIgnoresTheUmask();
    void failureQuestion();
    void spaceShortage_data();
    void spaceShortage();

private:
    std::unique_ptr<IsolatedEnvironment> m_env;
};

void TestInstallCheck::initTestCase()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(QDir().mkpath(m_env->path("home/Desktop/inside")));
    QVERIFY(QDir().mkpath(m_env->path("existing")));
    // The link lies in the test's tree but leads to /usr, so its row passes only if classify
    // follows links before it compares with system folders.
    QVERIFY(QFile::link(QStringLiteral("/usr"), m_env->path("link-to-usr")));
    QFile file(m_env->path("a-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Proves that the desktop lies inside the test's tree; otherwise the desktop rows would be
    // compared with the real user's folder.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), m_env->path("home/Desktop"));
}

void TestInstallCheck::classify_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the test's tree
    QTest::addColumn<InstallCheck::Directory>("expected");

    using D = InstallCheck::Directory;
    QTest::newRow("relative") << "Zelto" << D::Relative;
    QTest::newRow("relative with a dot") << "./Zelto" << D::Relative;
    QTest::newRow("empty") << "" << D::Relative;
    QTest::newRow("root") << "/" << D::Root;
    QTest::newRow("root, spelled long") << "/tmp/.." << D::Root;
    QTest::newRow("folder under the root") << "@/missing/Zelto" << D::Missing;
    QTest::newRow("desktop") << "@/home/Desktop" << D::Desktop;
    QTest::newRow("desktop, trailing slash") << "@/home/Desktop/" << D::Desktop;
    // Letter case counts: no folder of this spelling exists, so the answer is Missing and not
    // Desktop.
    QTest::newRow("desktop, other letter case") << "@/home/desktop" << D::Missing;
    QTest::newRow("inside the desktop") << "@/home/Desktop/inside" << D::Existing;
    QTest::newRow("existing") << "@/existing" << D::Existing;
    QTest::newRow("missing") << "@/existing/Zelto" << D::Missing;
    QTest::newRow("a file") << "@/a-file" << D::NotAFolder;
    QTest::newRow("/usr") << "/usr" << D::SystemFolder;
    QTest::newRow("/etc, trailing slash") << "/etc/" << D::SystemFolder;
    QTest::newRow("/opt itself") << "/opt" << D::SystemFolder;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << D::SystemFolder;
    QTest::newRow("/var, spelled long") << "/var/lib/.." << D::SystemFolder;
    QTest::newRow("a link to /usr") << "@/link-to-usr" << D::SystemFolder;
    // Only /opt itself counts as a system folder; a new folder inside it is an ordinary target.
    QTest::newRow("inside /opt") << "/opt/Zelto-not-there" << D::Missing;
    QTest::newRow("home") << "@/home" << D::UserFolder;
    QTest::newRow("data home") << "@/home/.local/share" << D::UserFolder;
    QTest::newRow("inside the data home") << "@/home/.local/share/Zelto" << D::Missing;
}

void TestInstallCheck::classify()
{
    QFETCH(QString, path);
    QFETCH(InstallCheck::Directory, expected);
    // "@/existing" becomes the root of the tree plus "/existing"; rows without the sign, such as
    // "Zelto" or "/usr", pass unchanged.
    path.replace(QLatin1Char('@'), m_env->root());
    QCOMPARE(InstallCheck::classify(path), expected);
}

void TestInstallCheck::create_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("created");

    QTest::newRow("with missing parents") << "new/deeper/Zelto" << true;
    QTest::newRow("already there") << "existing" << true;
    QTest::newRow("below a file") << "a-file/Zelto" << false;
    QTest::newRow("a file") << "a-file" << false;
}

void TestInstallCheck::create()
{
    QFETCH(QString, path);
    QFETCH(bool, created);
    const QString absolute = m_env->path(path);
    QCOMPARE(InstallCheck::create(absolute), created);
    // Holds for the failing rows too: "a-file" exists but is no folder, and nothing can exist
    // below it.
    QCOMPARE(QFileInfo(absolute).isDir(), created);
}

// A folder root makes must not be writable by others, whatever umask it was started with.
void TestInstallCheck::createIgnoresTheUmask()
{
    // With a umask of 0 the mode asked for is the mode given, so a folder made with 0777 would
    // show. It is put back before the checks, since a failing one leaves the function.
    const mode_t previous = ::umask(0);
    const bool created = InstallCheck::create(m_env->path("loose/Zelto"));
    ::umask(previous);
    QVERIFY(created);
    // Both levels are new, so the parent made on the way is held to 0755 as well as the folder
    // asked for.
    for (const char *folder : {"loose", "loose/Zelto"}) {
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(m_env->path(folder)).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0755));
    }
}

void TestInstallCheck::failureQuestion()
{
    // This machine has more than 10 MiB free where the tests run; a path
    // without an existing ancestor cannot be asked and counts as enough.
    QCOMPARE(InstallCheck::failureQuestion(m_env->path("existing")),
             QStringLiteral("当前安装失败，是否重新选择路径安装？"));
    QCOMPARE(InstallCheck::failureQuestion(QString()), QStringLiteral("当前安装失败，是否重新选择路径安装？"));
    // The disk-space text keeps its words and asks what the buttons answer.
    QCOMPARE(InstallCheck::failureQuestion(true),
             QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。\r\n是否重新选择安装路径？"));
}

void TestInstallCheck::spaceShortage_data()
{
    QTest::addColumn<quint64>("needed");
    QTest::addColumn<qint64>("available"); // -1: the query failed
    QTest::addColumn<QString>("text");

    constexpr quint64 kMiB = 1024 * 1024;
    QTest::newRow("too little") << 120 * kMiB << qint64(35 * kMiB + kMiB / 2)
                                << "磁盘空间不足：需要120.0 MB，可用35.5 MB";
    // Free space is rounded down: one byte under 5 MiB shows as 4.9, where rounding to nearest
    // would print 5.0 against 5.0.
    QTest::newRow("one byte short") << 5 * kMiB << qint64(5 * kMiB - 1) << "磁盘空间不足：需要5.0 MB，可用4.9 MB";
    // The need is rounded up: one byte over 3 GiB shows as 3.01 GB.
    QTest::newRow("gigabytes") << 3 * 1024 * kMiB + 1 << qint64(kMiB) << "磁盘空间不足：需要3.01 GB，可用1.0 MB";
    QTest::newRow("exactly enough") << 5 * kMiB << qint64(5 * kMiB) << "";
    QTest::newRow("unknown free space") << 5 * kMiB << qint64(-1) << "";
}

void TestInstallCheck::spaceShortage()
{
    QFETCH(quint64, needed);
    QFETCH(qint64, available);
    QFETCH(QString, text);
    const std::optional<quint64> free = available < 0 ? std::nullopt : std::optional<quint64>(quint64(available));
    QCOMPARE(InstallCheck::spaceShortage(needed, free), text);
}

QTEST_MAIN(TestInstallCheck)
#include "tst_installcheck.moc"
