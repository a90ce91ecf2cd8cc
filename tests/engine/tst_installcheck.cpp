#include "engine/installcheck.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <sys/stat.h>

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

private:
    std::unique_ptr<IsolatedEnvironment> m_env;
};

void TestInstallCheck::initTestCase()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(QDir().mkpath(m_env->path("home/Desktop/inside")));
    QVERIFY(QDir().mkpath(m_env->path("existing")));
    QFile file(m_env->path("a-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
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
    QTest::newRow("desktop, other letter case") << "@/home/desktop" << D::Missing;
    QTest::newRow("inside the desktop") << "@/home/Desktop/inside" << D::Existing;
    QTest::newRow("existing") << "@/existing" << D::Existing;
    QTest::newRow("missing") << "@/existing/Zelto" << D::Missing;
}

void TestInstallCheck::classify()
{
    QFETCH(QString, path);
    QFETCH(InstallCheck::Directory, expected);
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
    QCOMPARE(QFileInfo(absolute).isDir(), created);
}

// A folder root makes must not be writable by others, whatever umask it was started with.
void TestInstallCheck::createIgnoresTheUmask()
{
    const mode_t previous = ::umask(0);
    const bool created = InstallCheck::create(m_env->path("loose/Zelto"));
    ::umask(previous);
    QVERIFY(created);
    for (const char *folder : {"loose", "loose/Zelto"}) {
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(m_env->path(folder)).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0755));
    }
}

void TestInstallCheck::failureQuestion()
{
    // This machine has more than 10 MiB free where the tests run; a path
    // without an existing ancestor cannot be asked and counts as enough.
    QCOMPARE(InstallCheck::failureQuestion(m_env->path("existing")), QStringLiteral("当前安装失败，是否重新选择路径安装？"));
    QCOMPARE(InstallCheck::failureQuestion(QString()), QStringLiteral("当前安装失败，是否重新选择路径安装？"));
}

QTEST_MAIN(TestInstallCheck)
#include "tst_installcheck.moc"
