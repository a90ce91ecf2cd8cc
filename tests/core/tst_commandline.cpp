/*
 * Checks how raw program arguments become start options. Platform::commandLineArguments() decodes
 * argv, and Platform::undecodableArguments() gives the positions of arguments that are not valid
 * UTF-8. applyCommandLine() takes both results, changes the InstallerInfo and the Log passed to
 * it, and returns the remaining choices as StartOptions. The tests isolate the environment before
 * they create an InstallerInfo, and they read its default path before the arguments are applied.
 */
#include "core/commandline.h"
#include "core/installerinfo.h"
#include "core/log.h"
#include "platform/arguments.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands for the path that InstallerInfo has on its own. It is not known when the rows are built,
// so the tests replace it with the value read at run time.
const QString kDefault = QStringLiteral("<default>");

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void apply_data();
    void apply();
    void utf8Arguments();
    void undecodableArguments_data();
    void undecodableArguments();
    void undecodableDirRefused_data();
    void undecodableDirRefused();
};

// The logged column lists the expected messages in order, and an empty list means that no log file
// may exist at all.
void TestCommandLine::apply_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QString>("installPath");
    QTest::addColumn<QStringList>("logged");

    // The message that each /DEBUG adds when it turns the log on.
    const QString ready = QStringLiteral("日志初始化成功");
    QTest::newRow("no arguments") << QStringList() << false << false << kDefault << QStringList();
    QTest::newRow("start alone") << QStringList{"/START"} << false << true << kDefault << QStringList();
    // The switches are case-sensitive, and unknown arguments are passed over without an error.
    QTest::newRow("lower case is not recognised")
        << QStringList{"/verysilent", "/dir=/x", "/debug", "/start"} << false << false << kDefault << QStringList();
    QTest::newRow("prefixes and suffixes are not switches")
        << QStringList{"/VERYSILENTX", "/DIR", "/DEBUG=1", "x/DIR=/y"} << false << false << kDefault << QStringList();
    QTest::newRow("later dir wins") << QStringList{"/DIR=/a", "/DIR=/b"} << false << false << "/b" << QStringList();
    QTest::newRow("dir kept untrimmed") << QStringList{"/DIR= /a b/ "} << false << false << " /a b/ " << QStringList();
    // An empty path is not the same as no /DIR: it replaces the default.
    QTest::newRow("empty dir") << QStringList{"/VERYSILENT", "/DIR="} << true << false << "" << QStringList();
    QTest::newRow("windows dir kept as given")
        << QStringList{"/DIR=D:\\Apps\\X"} << false << false << "D:\\Apps\\X" << QStringList();
    // The number in the message is the position counted from 1, so /DIR=/x is 3. The first two
    // arguments came before the log was on.
    QTest::newRow("only lines after debug are logged")
        << QStringList{"/VERYSILENT", "/DEBUG", "/DIR=/x"} << true << false << "/x"
        << QStringList{ready, "命令行参数（3）：/DIR=/x"};
    // An argument is logged before it takes effect. The first /DEBUG is not recorded, as the log
    // is still off, while the second is recorded and then adds the ready message again.
    QTest::newRow("debug twice") << QStringList{"/DEBUG", "/DEBUG", "other"} << false << false << kDefault
                                 << QStringList{ready, "命令行参数（2）：/DEBUG", ready, "命令行参数（3）：other"};
    QTest::newRow("silent and start in any order") << QStringList{"/START", "/DEBUG", "/VERYSILENT"} << true << true
                                                   << kDefault << QStringList{ready, "命令行参数（3）：/VERYSILENT"};
    QTest::newRow("chinese dir") << QStringList{"/DEBUG", "/DIR=/srv/泽托 加速器"} << false << false
                                 << "/srv/泽托 加速器" << QStringList{ready, "命令行参数（2）：/DIR=/srv/泽托 加速器"};
}

void TestCommandLine::apply()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, silent);
    QFETCH(bool, start);
    QFETCH(QString, installPath);
    QFETCH(QStringList, logged);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestEnvironment::isolate(dir.path());
    // The log gets a relative file name, so the working directory decides where it is written. It
    // is switched to the temporary directory for the run and put back afterwards.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));

    // Declared outside the block because it is checked after info and log are gone.
    StartOptions options;
    {
        InstallerInfo info;
        Log log(QStringLiteral("TarvikInstaller.log"));
        // Must be read before applyCommandLine(), which may replace it.
        const QString defaultPath = info.installPath();
        options = applyCommandLine(arguments, info, log);
        QCOMPARE(info.installPath(), installPath == kDefault ? defaultPath : installPath);
    }
    // By now the block has ended and destroyed the Log, so the file can be read below as the
    // finished result.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(options.silent, silent);
    QCOMPARE(options.start, start);

    QFile log(dir.filePath(QStringLiteral("TarvikInstaller.log")));
    QCOMPARE(log.exists(), !logged.isEmpty());
    if (logged.isEmpty())
        return;
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList infos;
    // Splitting at the line breaks leaves an empty piece after the last one, which is skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY2(line.contains(" Function:(main) Info:"), line.constData());
        // Drops what comes before the message. The 6 is the length of " Info:" with its leading
        // space.
        infos << QString::fromUtf8(line.mid(line.indexOf(" Info:") + 6));
    }
    QCOMPARE(infos, logged);
}

// The program name is left out of the result, so a count of 2 gives one argument.
void TestCommandLine::utf8Arguments()
{
    // argv holds pointers to writable characters, so the strings live in byte arrays that outlast
    // the call.
    QByteArray program("TarvikInstaller");
    QByteArray dir("/DIR=/srv/泽托 加速器");
    char *argv[] = {program.data(), dir.data(), nullptr};
    QCOMPARE(Platform::commandLineArguments(2, argv), QStringList{QStringLiteral("/DIR=/srv/泽托 加速器")});
}

// The decodable column tells whether the bytes are valid UTF-8, whatever the text means.
void TestCommandLine::undecodableArguments_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("decodable");
    QTest::newRow("ascii") << QByteArray("/DIR=/opt/x") << true;
    QTest::newRow("chinese") << QByteArray("/DIR=/srv/泽托") << true;
    // These three bytes are the proper encoding of U+FFFD, the character that decoders also put in
    // place of errors. Searching the decoded text for it would wrongly reject this argument.
    QTest::newRow("replacement character typed as such") << QByteArray("/DIR=/a\xef\xbf\xbd") << true;
    // In UTF-8 the byte e9 opens a sequence of three, but nothing follows it.
    QTest::newRow("latin-1 byte") << QByteArray("/DIR=/srv/caf\xe9") << false;
    QTest::newRow("truncated sequence at the end") << QByteArray("/DIR=/srv/\xe6\xb3") << false;
    // c0 af spells a slash in two bytes instead of one, a form that UTF-8 forbids.
    QTest::newRow("overlong slash") << QByteArray("/DIR=/srv\xc0\xaf..") << false;
    // ed a0 80 would be U+D800, half of a surrogate pair and not a character.
    QTest::newRow("encoded surrogate") << QByteArray("/DIR=/\xed\xa0\x80") << false;
}

void TestCommandLine::undecodableArguments()
{
    QFETCH(QByteArray, argument);
    QFETCH(bool, decodable);
    QByteArray program("TarvikInstaller");
    QByteArray plain("/VERYSILENT");
    char *argv[] = {program.data(), plain.data(), argument.data(), nullptr};
    // Positions start at 0 after the program name, so argv[2] is reported as 1. They match the
    // indexes in the list from commandLineArguments().
    QCOMPARE(Platform::undecodableArguments(3, argv), decodable ? QSet<int>() : QSet<int>{1});
}

void TestCommandLine::undecodableDirRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QSet<int>>("undecodable");
    QTest::addColumn<QString>("installPath");
    QTest::addColumn<bool>("refused");

    // What is left of a Latin-1 path once its last byte could not be decoded.
    const QString lost = QStringLiteral("/srv/caf\uFFFD");
    QTest::newRow("undecodable dir") << QStringList{"/VERYSILENT", "/DIR=" + lost} << QSet<int>{1} << kDefault << true;
    // The first /DIR has already been applied when the second is refused, so the path is /a and
    // not the default.
    QTest::newRow("undecodable dir after a good one")
        << QStringList{"/DIR=/a", "/DIR=" + lost} << QSet<int>{1} << "/a" << true;
    // Only a /DIR that cannot be decoded is refused, since a wrong path would result. Elsewhere
    // the loss does no harm.
    QTest::newRow("other undecodable argument ignored")
        << QStringList{"x\uFFFD", "/DIR=/a"} << QSet<int>{0} << "/a" << false;
}

void TestCommandLine::undecodableDirRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QSet<int>, undecodable);
    QFETCH(QString, installPath);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestEnvironment::isolate(dir.path());

    // No row contains /DEBUG, so no log file is created and the working directory can stay as it
    // is.
    InstallerInfo info;
    Log log(QStringLiteral("TarvikInstaller.log"));
    const QString defaultPath = info.installPath();
    const StartOptions options = applyCommandLine(arguments, info, log, undecodable);
    QCOMPARE(info.installPath(), installPath == kDefault ? defaultPath : installPath);
    // An empty refusal means that the installer may go on.
    QCOMPARE(options.refusal.isEmpty(), !refused);
    if (refused)
        QVERIFY2(options.refusal.contains(QStringLiteral("UTF-8")), qPrintable(options.refusal));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
