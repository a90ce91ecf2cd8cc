/*
 * Checks the default program folder for root and for an ordinary user, one data row each. The
 * effective user decides how a row runs: the root row is skipped without root, and the user row
 * goes through OrdinaryUser::run when root runs the test.
 */
#include "platform/systemfolders.h"
#include "ordinaryuser.h"
#include "testenvironment.h"

#include <QTest>

#include <unistd.h>

class TestSystemFolders : public QObject
{
    Q_OBJECT
private slots:
    void defaultProgramFolder_data();
    void defaultProgramFolder();
};

void TestSystemFolders::defaultProgramFolder_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<QString>("expected"); // below the isolated tree unless absolute
    QTest::newRow("root: per machine") << true << "/opt";
    QTest::newRow("user: the data home") << false << "home/.local/share";
}

// Root answers for itself; a user's answer is asked as nobody when root runs
// the test.
void TestSystemFolders::defaultProgramFolder()
{
    QFETCH(bool, asRoot);
    QFETCH(QString, expected);
    const IsolatedEnvironment environment;
    QVERIFY(environment.isValid());
    // The isolated tree's path is known only at run time, so a relative expectation is completed
    // here, while "/opt" stays as it is.
    if (!expected.startsWith(QLatin1Char('/')))
        expected = environment.path(expected);
    const bool root = ::geteuid() == 0;
    if (asRoot && !root)
        QSKIP("needs root");
    if (asRoot || !root) {
        QCOMPARE(Platform::defaultProgramFolder(), expected);
        return;
    }
    if (const QString reason = OrdinaryUser::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // The comparison is made inside the callable, so just its verdict is checked here.
    QVERIFY(OrdinaryUser::run([&] { return Platform::defaultProgramFolder() == expected; }));
}

QTEST_GUILESS_MAIN(TestSystemFolders)
#include "tst_systemfolders.moc"
