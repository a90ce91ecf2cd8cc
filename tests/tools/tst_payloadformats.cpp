// Every 7z a publisher may make with 7zz: the installer either installs it
// verified or refuses it with a text, and tarvik-payload check says the same.
#include "payloadfixture.h"

#include "core/installerinfo.h"
#include "engine/qinstlthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kExtractFailed = QStringLiteral("^资源文件\\(.+\\)释放失败$");
const QString kEncrypted = QStringLiteral("^资源文件已加密，无法释放$");

struct Outcome
{
    bool accepted = false;
    QString errorText;
};

Outcome install(const PayloadSource &source, const QString &installDir)
{
    InstallerInfo::instance()->setInstallPath(installDir);
    QDir().mkpath(installDir);
    QInstlThread worker(source);
    Outcome outcome;
    QObject::connect(&worker, &QInstlThread::errorInstlNotify, &worker,
                     [&outcome](const QString &text) { outcome.errorText = text; }, Qt::DirectConnection);
    QObject::connect(&worker, &QInstlThread::instlFinished, &worker,
                     [&outcome] { outcome.accepted = true; }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    return outcome;
}

struct Check
{
    int exitCode = -1;
    QString output;
};

Check check(const PayloadSource &source)
{
    QProcess process;
    process.start(QStringLiteral(PAYLOAD_TOOL), {QStringLiteral("check"), source.archivePath, source.manifestPath});
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

QByteArray contents(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The first bytes of a real program, so that the branch filters have code to convert.
QByteArray machineCode()
{
    QFile program(QCoreApplication::applicationFilePath());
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

private:
    QTemporaryDir m_environment;
};

void TestPayloadFormats::initTestCase()
{
    QVERIFY(!QStandardPaths::findExecutable("7zz").isEmpty());
    TestEnvironment::isolate(m_environment.path());
}

void TestPayloadFormats::installedOrRefusedAlike_data()
{
    QTest::addColumn<QStringList>("switches");
    // Empty when the payload installs, else a pattern of the installer's text.
    QTest::addColumn<QString>("refusal");

    const QString installs;
    QTest::newRow("LZMA") << QStringList{"-m0=LZMA"} << installs;
    QTest::newRow("LZMA2") << QStringList{"-m0=LZMA2"} << installs;
    // libarchive 3.6 cannot undo BCJ after PPMd, 7zz's pairing for programs.
    QTest::newRow("PPMd") << QStringList{"-m0=PPMd"} << kExtractFailed;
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
    QTest::newRow("first of several volumes") << QStringList{"-v16k", "-m0=Copy"}
                                              << QStringLiteral("^资源文件不完整或是分卷压缩包，无法打开$");
    QTest::newRow("wrong digest") << QStringList{"tamper"} << QStringLiteral("^资源文件\\(.+\\)md5不符:");
}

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
    const Check checked = check(payload.source());

    if (refusal.isEmpty()) {
        QVERIFY2(installed.accepted, qPrintable(installed.errorText));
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
    for (const QString &line : installed.errorText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(checked.output.contains(line), qPrintable(checked.output));
}

QTEST_GUILESS_MAIN(TestPayloadFormats)
#include "tst_payloadformats.moc"
