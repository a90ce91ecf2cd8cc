#include "platform/systemfolders.h"
#include "testenvironment.h"

#include <QTest>

class TestSystemFolders : public QObject
{
    Q_OBJECT
private slots:
    void defaultProgramFolder();
};

// /opt for the per-machine installation, the data home for a user's own.
void TestSystemFolders::defaultProgramFolder()
{
    const IsolatedEnvironment environment;
    QVERIFY(environment.isValid());
    const QString expected = Platform::isPrivileged() ? QStringLiteral("/opt") : environment.path("home/.local/share");
    QCOMPARE(Platform::defaultProgramFolder(), expected);
}

QTEST_GUILESS_MAIN(TestSystemFolders)
#include "tst_systemfolders.moc"
