// The sample payload built into the installer: shaped like an Electron
// client, programs that run, a manifest that matches, the same bytes on
// every build.
#include "payloadcheck.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using PayloadCheck::Entry;

namespace {

// A file that cannot be opened reads as empty.
QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Compares three views of one build: the archive's listing in m_entries, the manifest in
// m_manifest, and the files unpacked below x. initTestCase loads all three, and the tests only
// read them, apart from starting the programs and building a second copy at the end.
class TestSamplePayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shapedLikeAnElectronClient();
    void namedEntry_data();
    void namedEntry();
    void program_data();
    void program();
    void manifestNamesEveryFileOnce();
    void extractedFilesMatchTheManifest();
    void zeltoRecordsEachStart_data();
    void zeltoRecordsEachStart();
    void rebuildGivesTheSameBytes();

private:
    // With an empty argument this is the folder x itself, which initTestCase gives to 7zz as its
    // target.
    QString extracted(const QString &relative) const { return m_dir.filePath(QStringLiteral("x/") + relative); }
    Entry entry(const QString &path) const;

    QTemporaryDir m_dir;
    QVector<Entry> m_entries;
    QJsonObject m_manifest;
};

Entry TestSamplePayload::entry(const QString &path) const
{
    for (const Entry &candidate : m_entries) {
        if (candidate.path == path)
            return candidate;
    }
    // An unknown path gives a default Entry, whose path differs from the one asked for.
    return {};
}

void TestSamplePayload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_entries = PayloadCheck::list(QStringLiteral(SAMPLE_ARCHIVE));
    m_manifest = PayloadCheck::readManifest(QStringLiteral(SAMPLE_MANIFEST));
    QVERIFY(!m_entries.isEmpty());
    QVERIFY(!m_manifest.isEmpty());
    // -y answers questions with yes, so the run cannot wait for input, and -bso0 silences normal
    // output. The folder has to follow -o without a space, hence the joined string.
    QVERIFY(PayloadCheck::sevenZip({QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bso0"),
                                    QStringLiteral("-o") + extracted(QString()), QStringLiteral(SAMPLE_ARCHIVE)}));
}

void TestSamplePayload::shapedLikeAnElectronClient()
{
    int dirs = 0, empty = 0, locales = 0;
    qint64 largest = 0;
    QMap<QString, QString> folderCoders;
    int programs = 0;
    for (const Entry &entry : m_entries) {
        // The conditions are added as 0 or 1, so each sum is a count.
        dirs += entry.isDir();
        empty += !entry.isDir() && entry.size == 0;
        locales += entry.path.startsWith(QLatin1String("locales/")) && entry.path.endsWith(QLatin1String(".pak"));
        largest = qMax(largest, entry.size);
        // "BCJ2 LZMA2:24 LZMA:20 ..." or "LZMA2:24": the first coder names the folder's kind.
        const QString coder = entry.method.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        // Entries of one block share its coders, so inserting again changes nothing, and the map
        // ends with one item for each folder of the archive. Entries without data have no block
        // and stay out.
        if (!entry.block.isEmpty())
            folderCoders.insert(entry.block, coder);
        programs += coder == QLatin1String("BCJ2");
    }
    // Ranges and not exact numbers, so that small changes to the sample do not break the test. The
    // number found is printed on failure.
    QVERIFY2(m_entries.size() >= 270 && m_entries.size() <= 330, qPrintable(QString::number(m_entries.size())));
    QVERIFY2(dirs >= 40 && dirs <= 60, qPrintable(QString::number(dirs)));
    QVERIFY(empty >= 2);
    QVERIFY(locales >= 50);
    QVERIFY(largest >= 2 * 1024 * 1024);
    QStringList coders = folderCoders.values();
    coders.sort();
    // The values keep duplicates, so this also says that there are exactly two folders, one of
    // each kind. They are sorted because the map is ordered by block.
    QCOMPARE(coders, QStringList({"BCJ2", "LZMA2"}));
    QCOMPARE(programs, 3);
}

void TestSamplePayload::namedEntry_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("locale pack") << "locales/en-US.pak" << false;
    QTest::newRow("application archive") << "resources/app.asar" << false;
    QTest::newRow("Chinese with space") << "resources/帮助/用户 手册.txt" << false;
    QTest::newRow("Chinese directory") << "resources/皮肤/默认 主题" << true;
    QTest::newRow("empty file") << "resources/extra files/empty file.txt" << false;
    QTest::newRow("empty directory") << "resources/app.asar.unpacked/node_modules/.bin" << true;
    QTest::newRow("native module") << "resources/app.asar.unpacked/node_modules/sqlite3/build/Release/sqlite3.node"
                                   << false;
}

void TestSamplePayload::namedEntry()
{
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    // Comes first because a missing entry would otherwise be judged by the isDir() of a default
    // Entry.
    QCOMPARE(entry(path).path, path);
    QCOMPARE(entry(path).isDir(), isDir);
    QCOMPARE(QFileInfo(extracted(path)).isDir(), isDir);
}

void TestSamplePayload::program_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("client") << "zelto.exe";
    QTest::newRow("companion") << "zeltoSdk.exe";
    QTest::newRow("uninstaller") << "Uninstall.exe";
}

void TestSamplePayload::program()
{
    QFETCH(QString, name);
    QVERIFY2(entry(name).method.startsWith(QLatin1String("BCJ2 ")), qPrintable(entry(name).method));
    QCOMPARE(entry(name).attributes, QStringLiteral("A -rwxr-xr-x"));
    QVERIFY(QFileInfo(extracted(name)).isExecutable());
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // and take it in.
    QCOMPARE(readAll(extracted(name)).left(4), QByteArray("\x7f"
                                                          "ELF"));
    // execute() returns a negative number when the program does not start or crashes, so 0 means
    // that it ran and ended well.
    QCOMPARE(QProcess::execute(extracted(name), {}), 0);
}

void TestSamplePayload::manifestNamesEveryFileOnce()
{
    // The list keeps an entry that appears twice in the archive, while the manifest's keys are
    // unique. Equal lists thus rule out missing, surplus and doubled files alike.
    QStringList files;
    for (const Entry &entry : m_entries) {
        if (!entry.isDir())
            files << QString(entry.path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    files.sort();
    QCOMPARE(m_manifest.keys(), files);
}

void TestSamplePayload::extractedFilesMatchTheManifest()
{
    for (auto it = m_manifest.constBegin(); it != m_manifest.constEnd(); ++it) {
        // Turns the key back into a path on disk, the reverse of the replacement in
        // manifestNamesEveryFileOnce.
        const QString file = extracted(QString(it.key()).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QVERIFY2(PayloadCheck::md5Hex(file) == it.value().toString(), qPrintable(file));
    }
}

void TestSamplePayload::zeltoRecordsEachStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("after installing") << QStringList({"-installstart"});
    QTest::newRow("with the system") << QStringList({"--autoLaunch"});
    QTest::newRow("spaces and Chinese") << QStringList({"two words", "泽托 加速器"});
}

void TestSamplePayload::zeltoRecordsEachStart()
{
    QFETCH(QStringList, arguments);
    const QString record = m_dir.filePath(QStringLiteral("record.txt"));
    // The program adds to an existing record, so lines from the previous row would otherwise still
    // be there.
    QFile::remove(record);
    const QString workDir = extracted(QStringLiteral("resources/皮肤"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELTO_RECORD_FILE"), record);
    // Two starts show that the second one adds its line and does not overwrite the first.
    for (int start = 0; start < 2; ++start) {
        QProcess zelto;
        zelto.setProcessEnvironment(environment);
        zelto.setWorkingDirectory(workDir);
        zelto.start(extracted(QStringLiteral("zelto.exe")), arguments);
        // Also false when the program could not be started, in which case the exit code would say
        // nothing.
        QVERIFY(zelto.waitForFinished(-1));
        QCOMPARE(zelto.exitCode(), 0);
    }
    // One line per start: the working directory, then each argument after a tab. With
    // -installstart that is the folder, a tab, -installstart and a line end; without arguments the
    // folder alone. "two words" has to stay a single field.
    const QString line = (QStringList(workDir) + arguments).join(QLatin1Char('\t')) + QLatin1Char('\n');
    QCOMPARE(QString::fromUtf8(readAll(record)), line + line);
}

void TestSamplePayload::rebuildGivesTheSameBytes()
{
    const QString app = m_dir.filePath(QStringLiteral("again/app"));
    // The parent of app, so the results land beside the tree and not in it, which make would
    // refuse.
    const QString out = m_dir.filePath(QStringLiteral("again"));
    QCOMPARE(QProcess::execute(QStringLiteral(SAMPLE_TOOL),
                               {app, QStringLiteral(ZELTO_PROGRAM), QStringLiteral(ZELTO_SDK_PROGRAM),
                                QStringLiteral(UNINSTALL_PROGRAM)}),
             0);
    QCOMPARE(QProcess::execute(QStringLiteral(PAYLOAD_TOOL), {QStringLiteral("make"), app, out}), 0);
    // Compared with the archive from the build itself, so both steps, creating the sample tree and
    // packing it, have to be repeatable.
    QVERIFY(readAll(out + QStringLiteral("/tarvik_resource.7z")) == readAll(QStringLiteral(SAMPLE_ARCHIVE)));
    QVERIFY(readAll(out + QStringLiteral("/fileMd5.json")) == readAll(QStringLiteral(SAMPLE_MANIFEST)));
}

QTEST_GUILESS_MAIN(TestSamplePayload)
#include "tst_samplepayload.moc"
