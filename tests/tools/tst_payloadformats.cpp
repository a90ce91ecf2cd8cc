// Every 7z a publisher may make with 7zz: the installer either installs it
// verified or refuses it with a text, and tarvik-payload check says the same.
#include "payloadfixture.h"

#include "core/installerinfo.h"
#include "engine/qinstlthread.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Matched against the installer's text; the parentheses are escaped because they belong to the
// message.
const QString kExtractFailed = QStringLiteral("^资源文件\\(.+\\)释放失败$");
// libarchive 3.6 fails on some streams of BCJ after PPMd, depending on the bytes.
const QString kInstallsOrExtractFails = QStringLiteral("either");
const QString kEncrypted = QStringLiteral("^资源文件已加密，无法释放$");

struct Outcome
{
    bool accepted = false;
    QString errorText;
};

// Installs source into installDir on the worker's thread and blocks until that thread ends.
// Acceptance comes from instlFinished alone; if several errors are notified, the last text is
// kept.
Outcome install(const PayloadSource &source, const QString &installDir)
{
    static const InstallerInfo product;
    QDir().mkpath(installDir);
    QInstlThread worker(product, source);
    Outcome outcome;
    // Direct connections run the lambdas in the emitting thread. Queued ones would need an event
    // loop here, but this thread sits in wait(), so outcome would be returned unfilled.
    QObject::connect(
        &worker, &QInstlThread::errorInstlNotify, &worker,
        [&outcome](const QString &text) { outcome.errorText = text; }, Qt::DirectConnection);
    QObject::connect(
        &worker, &QInstlThread::instlFinished, &worker, [&outcome] { outcome.accepted = true; }, Qt::DirectConnection);
    worker.start(InstallRequest{installDir});
    worker.wait();
    return outcome;
}

struct Check
{
    // -1 marks a tool that crashed, so it matches none of the codes the tests expect: 0, 1 or 2.
    int exitCode = -1;
    QString output;
};

Check runCheck(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(PAYLOAD_TOOL), QStringList{QStringLiteral("check")} + arguments);
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

QByteArray contents(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The first bytes of a real program, so that the branch filters have code to
// convert; one that every test machine has.
QByteArray machineCode()
{
    QFile program(QStandardPaths::findExecutable(QStringLiteral("7zz")));
    // At most 48 KiB, three times the 16 KiB volume size used below, so that a stored copy spills
    // into further volumes.
    return program.open(QIODevice::ReadOnly) ? program.read(48 * 1024) : QByteArray();
}

} // namespace

class TestPayloadFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedOrRefusedAlike_data();
    void installedOrRefusedAlike();
    void checkSummarises();
    void checkRefusesBadInput_data();
    void checkRefusesBadInput();

private:
    // A member, so the isolated tree and the bad-input files under it last until the test object
    // goes.
    QTemporaryDir m_environment;
};

// Qt Test calls this first and runs no test if it fails. The environment moves before an install
// or child process starts, so that both use the temporary tree.
void TestPayloadFormats::initTestCase()
{
    QVERIFY(!QStandardPaths::findExecutable("7zz").isEmpty());
    TestEnvironment::isolate(m_environment.path());
}

// Most rows hold 7zz switches for pack(); "empty" and "tamper" are keywords that
// installedOrRefusedAlike handles itself.
void TestPayloadFormats::installedOrRefusedAlike_data()
{
    QTest::addColumn<QStringList>("switches");
    // Empty when the payload installs, else a pattern of the installer's text.
    QTest::addColumn<QString>("refusal");

    const QString installs;
    QTest::newRow("LZMA") << QStringList{"-m0=LZMA"} << installs;
    QTest::newRow("LZMA2") << QStringList{"-m0=LZMA2"} << installs;
    QTest::newRow("PPMd with BCJ") << QStringList{"-m0=PPMd", "-mf=BCJ"} << kInstallsOrExtractFails;
    QTest::newRow("PPMd without filter") << QStringList{"-m0=PPMd", "-mf=off"} << installs;
    QTest::newRow("PPMd with BCJ2") << QStringList{"-m0=PPMd", "-mf=BCJ2"} << installs;
    QTest::newRow("BZip2") << QStringList{"-m0=BZip2"} << installs;
    QTest::newRow("Deflate") << QStringList{"-m0=Deflate"} << installs;
    QTest::newRow("Deflate64") << QStringList{"-m0=Deflate64"} << kExtractFailed;
    QTest::newRow("Copy") << QStringList{"-m0=Copy"} << installs;
    QTest::newRow("BCJ") << QStringList{"-mf=BCJ"} << installs;
    QTest::newRow("BCJ2") << QStringList{"-mf=BCJ2"} << installs;
    QTest::newRow("ARM") << QStringList{"-mf=ARM"} << installs;
    QTest::newRow("ARMT") << QStringList{"-mf=ARMT"} << installs;
    QTest::newRow("ARM64") << QStringList{"-mf=ARM64"} << kExtractFailed;
    QTest::newRow("PPC") << QStringList{"-mf=PPC"} << installs;
    QTest::newRow("SPARC") << QStringList{"-mf=SPARC"} << installs;
    QTest::newRow("IA64") << QStringList{"-mf=IA64"} << installs;
    QTest::newRow("Delta") << QStringList{"-mf=Delta:4"} << installs;
    QTest::newRow("solid") << QStringList{"-ms=on"} << installs;
    QTest::newRow("non-solid") << QStringList{"-ms=off"} << installs;
    QTest::newRow("header not compressed") << QStringList{"-mhc=off"} << installs;
    QTest::newRow("all stored plainly") << QStringList{"-m0=Copy", "-ms=off", "-mhc=off", "-mf=off"} << installs;
    QTest::newRow("packed as make packs") << QStringList{"-mx9", "-ms=1000000f64g"} << installs;
    QTest::newRow("empty archive") << QStringList{"empty"} << installs;
    QTest::newRow("encrypted") << QStringList{"-pfuzz"} << kEncrypted;
    QTest::newRow("encrypted header") << QStringList{"-pfuzz", "-mhe=on"} << kEncrypted;
    // Copy keeps the program's bytes at full size, so the archive outgrows one 16 KiB volume and
    // 7zz writes a .001 file.
    QTest::newRow("first of several volumes")
        << QStringList{"-v16k", "-m0=Copy"} << QStringLiteral("^资源文件不完整或是分卷压缩包，无法打开$");
    QTest::newRow("wrong digest") << QStringList{"tamper"} << QStringLiteral("^资源文件\\(.+\\)md5不符:");
}

// Builds a payload for the row, installs it and runs the check tool on the same archive and
// manifest. The row's pattern settles what the installer must do; the tool must then agree in its
// exit code and repeat each line of the error text.
void TestPayloadFormats::installedOrRefusedAlike()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    PayloadFixture payload(dir.filePath(QStringLiteral("payload")));
    payload.addFile(QStringLiteral("zelto.exe"), machineCode());
    payload.addFile(QStringLiteral("locales/en-US.pak"), QByteArray("en-US ").repeated(500));
    payload.addFile(QStringLiteral("empty.txt"), QByteArray());
    payload.addDirectory(QStringLiteral("empty dir"));
    if (switches == QStringList{"empty"}) {
        QVERIFY(payload.packEmpty());
    } else if (switches == QStringList{"tamper"}) {
        QVERIFY(payload.pack());
        QJsonObject manifest = payload.manifest();
        // The archive stays intact and only the manifest's digest belongs to other bytes, so the
        // refusal must come from the MD5 comparison.
        manifest.insert(QStringLiteral("zelto.exe"), md5Hex("something else"));
        payload.setManifest(manifest);
    } else {
        QVERIFY(payload.pack(switches));
        // A publisher who ships the first volume under the payload's name.
        const QString firstVolume = payload.archivePath() + QStringLiteral(".001");
        if (QFile::exists(firstVolume))
            QVERIFY(QFile::rename(firstVolume, payload.archivePath()));
    }

    const QString installDir = dir.filePath(QStringLiteral("install"));
    const Outcome installed = install(payload.source(), installDir);
    const Check checked = runCheck({payload.source().archivePath, payload.source().manifestPath});

    // For the row that may go either way the installer's own result becomes the expectation: a
    // failure must still give the extraction text, and the tool must still agree.
    if (refusal == kInstallsOrExtractFails)
        refusal = installed.accepted ? QString() : kExtractFailed;
    if (refusal.isEmpty()) {
        QVERIFY2(installed.accepted, qPrintable(installed.errorText));
        // The added files were not packed in the "empty" row, so their contents are not compared
        // and the empty directory must be absent.
        const bool empty = switches == QStringList{"empty"};
        const Files files = payload.files();
        for (auto it = files.cbegin(); it != files.cend() && !empty; ++it)
            QCOMPARE(contents(installDir + QLatin1Char('/') + it.key()), it.value());
        QCOMPARE(QFileInfo(installDir + QStringLiteral("/empty dir")).isDir(), !empty);
    } else {
        QVERIFY(!installed.accepted);
        QVERIFY2(QRegularExpression(refusal).match(installed.errorText).hasMatch(), qPrintable(installed.errorText));
    }
    QCOMPARE(checked.exitCode, installed.accepted ? 0 : 1);
    // An error of several lines is looked up line by line, so the tool may print other text in
    // between.
    for (const QString &line : installed.errorText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(checked.output.contains(line), qPrintable(checked.output));
}

void TestPayloadFormats::checkSummarises()
{
    QTemporaryDir dir;
    PayloadFixture payload(dir.path());
    payload.addFile(QStringLiteral("a/one.txt"), QByteArray(1000, 'x'));
    payload.addFile(QStringLiteral("two.txt"), QByteArray(234, 'y'));
    payload.addDirectory(QStringLiteral("empty dir"));
    QVERIFY(payload.pack({"-m0=LZMA2", "-ms=off"}));
    const Check checked = runCheck({payload.archivePath(), payload.source().manifestPath});
    QCOMPARE(checked.exitCode, 0);
    const QStringList lines = checked.output.split(QLatin1Char('\n'));
    // The parent directory counts too: a, a/one.txt, two.txt and "empty dir" make 4 entries, two
    // of them directories.
    QVERIFY2(lines.contains("entries: 4 (2 files, 2 directories)"), qPrintable(checked.output));
    // 1000 + 234 = 1234 bytes unpacked; the packed figure is the size of the whole archive file,
    // headers included.
    QVERIFY2(
        lines.contains(QStringLiteral("bytes: 1234 unpacked, %1 packed").arg(QFileInfo(payload.archivePath()).size())),
        qPrintable(checked.output));
    // With -ms=off both files get a folder of their own; directories have no data and need none.
    QVERIFY2(lines.contains("folders: 2"), qPrintable(checked.output));
    QVERIFY2(checked.output.contains("\nmethods: LZMA2:"), qPrintable(checked.output));
    QVERIFY2(lines.contains("[2/4] ok a/one.txt") || lines.contains("[3/4] ok a/one.txt"), qPrintable(checked.output));
}

// The files go under m_environment because the rows carry only paths, and the test body uses them
// after this function has returned.
void TestPayloadFormats::checkRefusesBadInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    PayloadFixture payload(m_environment.filePath(QStringLiteral("bad-input")));
    payload.addFile(QStringLiteral("a.txt"), "a");
    QVERIFY(payload.pack());
    const QString archive = payload.archivePath();
    const QString manifest = payload.source().manifestPath;
    const QString notAnObject = m_environment.filePath(QStringLiteral("bad-input/array.json"));
    QFile file(notAnObject);
    // Valid JSON, but an array. The write is flushed when file goes out of scope, before the rows
    // run.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[]") == 2);

    // Wrong usage exits with 2, refused input with 1. An empty message is contained in any output,
    // so this row tests the exit code alone.
    QTest::newRow("one argument") << QStringList{archive} << 2 << QString();
    QTest::newRow("manifest missing") << QStringList{archive, manifest + "x"} << 1
                                      << QString("refused: " + manifest + "x cannot be read or is not a JSON object");
    QTest::newRow("manifest not an object")
        << QStringList{archive, notAnObject} << 1
        << QString("refused: " + notAnObject + " cannot be read or is not a JSON object");
    QTest::newRow("archive missing") << QStringList{archive + "x", manifest} << 1 << "资源文件无法打开";
    // The manifest is passed as the archive: a readable file without a 7z header.
    QTest::newRow("archive not 7z") << QStringList{manifest, manifest} << 1 << "文件档案库无法打开";
    QTest::newRow("archive not 7z, told why")
        << QStringList{manifest, manifest} << 1 << "note: the 7z header is refused: not a 7z archive";
}

void TestPayloadFormats::checkRefusesBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Check checked = runCheck(arguments);
    QCOMPARE(checked.exitCode, exitCode);
    QVERIFY2(checked.output.contains(message), qPrintable(checked.output));
}

// The guiless main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestPayloadFormats)
#include "tst_payloadformats.moc"
