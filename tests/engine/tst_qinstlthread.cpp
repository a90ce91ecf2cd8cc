/*
 * Runs whole installations through QInstlThread on payloads packed at test time and checks the
 * signals, the installed tree, contents, modes and the byte count. The install() helpers record
 * the signals on the worker's own thread, wait for it and hand back an Outcome. init() gives each
 * test row a new folder with a payload fixture and an empty install folder, and cleanup() leaves
 * that folder before deleting it. The environment must be isolated before product() is first
 * called. Tests that plant files of other owners need root and are skipped without it.
 */
#include "filesizelimit.h"
#include "ordinaryuser.h"
#include "payloadfixture.h"

#include "engine/qinstlthread.h"
#include "core/installerinfo.h"
#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// addColumn and QFETCH carry this map through QVariant, which needs the type declared.
Q_DECLARE_METATYPE(Files)

// What a test finds at a payload file's or folder's name before installing.
enum class InTheWay { LinkToRightFile, LinkToDevice, Fifo, Directory, LinkedFolder, FileAtFolder };
Q_DECLARE_METATYPE(InTheWay)

namespace {

// What a worker told, in the order it told it.
struct Outcome
{
    QStringList events; // "progress N", "error TEXT", "finished", "failed"
    QList<int> progress;
    // Read from the worker after it has ended, not gathered from signals.
    quint64 bytesWritten = 0;

    // Most tests care how a run ended, not how many percent steps it took: "progress 50",
    // "progress 100", "finished" becomes "finished". The order of the remaining events is kept.
    QStringList withoutProgress() const
    {
        QStringList rest = events;
        rest.erase(std::remove_if(rest.begin(), rest.end(),
                                  [](const QString &event) { return event.startsWith("progress "); }),
                   rest.end());
        return rest;
    }
};

// The product the workers register as; built once the environment is isolated.
const InstallerInfo &product()
{
    // Built on the first call and shared by later ones. A call before TestEnvironment::isolate()
    // would build it from the real environment and keep it for the whole program.
    static const InstallerInfo info;
    return info;
}

// Connects recorders, starts the worker and blocks until it ends. The connections stay on the
// worker and refer to this call's outcome, so a worker goes through here once only.
Outcome install(QInstlThread &worker, const QString &installDir)
{
    Outcome outcome;
    // Direct: the recorder runs in the worker's thread; wait() orders it before the checks.
    QObject::connect(
        &worker, &QInstlThread::displayProgress, &worker,
        [&outcome](int percent) {
            outcome.events << QStringLiteral("progress %1").arg(percent);
            outcome.progress << percent;
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &QInstlThread::errorInstlNotify, &worker,
        [&outcome](const QString &text) { outcome.events << QStringLiteral("error ") + text; }, Qt::DirectConnection);
    QObject::connect(
        &worker, &QInstlThread::instlFinished, &worker, [&outcome] { outcome.events << QStringLiteral("finished"); },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &QInstlThread::instlFailed, &worker, [&outcome] { outcome.events << QStringLiteral("failed"); },
        Qt::DirectConnection);
    worker.start(InstallRequest{installDir});
    worker.wait();
    // wait() has returned by now, so the worker's thread no longer changes the count.
    outcome.bytesWritten = worker.bytesWritten();
    return outcome;
}

// For tests that need nothing between the making of the worker and its start; the others make a
// worker and call the overload above.
Outcome install(const PayloadSource &source, const QString &installDir)
{
    QInstlThread worker(product(), source);
    return install(worker, installDir);
}

QStringList failure(const QString &text)
{
    // A refused run tells its text first and then that it failed. Comparing with the whole list
    // also proves that "finished" was not sent and that there was a single error.
    return {QStringLiteral("error ") + text, QStringLiteral("failed")};
}

// Pseudo-random but reproducible bytes, so sizes cross block boundaries.
QByteArray noise(int size, quint32 salt)
{
    // The salt seeds the generator, so a test can ask for its content again instead of keeping it:
    // stagingSwappedForALink compares the installed files with a second call of noise(200000, i).
    QRandomGenerator generator(salt);
    QByteArray data(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// Bytes that look like x86 code to a branch filter: calls and jumps.
QByteArray machineCode(int size)
{
    QByteArray code;
    // QStringBuilder's += grows by exactly what it appends: without this, a
    // copy per step, which the sanitizers' realloc makes minutes long.
    code.reserve(size + 16);
    // A step adds 5 + 4 + 6 = 15 bytes, so the last one ends at most 14 bytes beyond size, within
    // the 16 reserved; left() then cuts the surplus. The length is given with each literal because
    // a zero byte would otherwise end the string early. The changing number keeps the steps from
    // being all alike.
    for (int i = 0; code.size() < size; ++i)
        code += QByteArray("\x55\x48\x89\xe5\xe8", 5) + QByteArray::number(i % 977).leftJustified(4, '\0')
                + QByteArray("\xe9\x10\x00\x00\x00\xc3", 6);
    return code.left(size);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one: a test that expects an empty file
    // would otherwise pass without it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Makes the folders above the file too, so tests can plant a nested file in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The tree a payload makes: every file and directory with its parents.
QStringList treeFor(const QStringList &files, const QStringList &directories = {})
{
    QStringList tree;
    // Takes its own copy of the path and shortens it from the right: "c/d/e.txt" gives "c/d/" and
    // then "c/". A name without a slash gives nothing.
    const auto addParents = [&tree](QString path) {
        while (path.contains(QLatin1Char('/'))) {
            path.truncate(path.lastIndexOf(QLatin1Char('/')));
            tree << path + QLatin1Char('/');
        }
    };
    for (const QString &file : files) {
        tree << file;
        addParents(file);
    }
    for (const QString &directory : directories) {
        tree << directory + QLatin1Char('/');
        addParents(directory);
    }
    // Files in one folder each add that folder, so it would be listed several times. Sorted, the
    // list can be compared directly with what treeOf() returns.
    tree.removeDuplicates();
    tree.sort();
    return tree;
}

mode_t modeOf(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // The mask keeps the set-id and sticky bits beside the permissions, so a bit the installer
    // should have dropped fails the comparison. A path that cannot be read gives 0.
    return status.st_mode & 07777;
}

// Tells whether a file is still the same one: a file renamed into its place has another inode,
// even with equal content.
quint64 inodeOf(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_ino;
}

} // namespace

class TestQInstlThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installs_data();
    void installs();
    void keepsPermissionsAndTimes();
    void refusesWrongDigest_data();
    void refusesWrongDigest();
    void reportsUnreadableArchive_data();
    void reportsUnreadableArchive();
    void refusesUnsafeEntry_data();
    void refusesUnsafeEntry();
    void reportsUnloadableManifest_data();
    void reportsUnloadableManifest();
    void retriesManifestAtRun();
    void loadsManifestOnlyOnce();
    void reportsMissingInstallDirectory();
    void installsIntoRelativeDirectory();
    void reportsProgress_data();
    void reportsProgress();
    void handlesReadOnlyTarget_data();
    void handlesReadOnlyTarget();
    void failedWriteLeavesTargetIntact_data();
    void failedWriteLeavesTargetIntact();
    void failureKeepsEarlierEntries_data();
    void failureKeepsEarlierEntries();
    void completesDespiteRestoreFailure();
    void logsStepsInOrder();
    void handlesWhatIsInTheWay_data();
    void handlesWhatIsInTheWay();
    void stagingSwappedForALink();
    void removesLeftovers_data();
    void removesLeftovers();
    void keepsFoldersItCouldNotHaveLeft_data();
    void keepsFoldersItCouldNotHaveLeft();
    void installsLongestNames_data();
    void installsLongestNames();
    void modesIgnoreTheUmask();
    void keepsTheInstallFoldersMode();
    void installsAsAnOrdinaryUser();
    void refusesAForeignLinkAsInstallDirectory();
    void refusesAFolderOthersCanChange_data();
    void refusesAFolderOthersCanChange();
    void refusesAPayloadFolderOthersCanChange_data();
    void refusesAPayloadFolderOthersCanChange();
    void keepsThePayloadsFont();

private:
    QString path(const QString &relative) const { return m_dir->path() + QLatin1Char('/') + relative; }

    // One for the whole program, unlike m_dir, since product() is built only once.
    QTemporaryDir m_environment;
    QString m_startDirectory;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PayloadFixture> m_payload;
    QString m_installDir;
};

void TestQInstlThread::initTestCase()
{
    // The fixture packs with this tool; without it the tests could only fail one by one with less
    // clear messages.
    QVERIFY(!QStandardPaths::findExecutable("7zz").isEmpty());
    // Comes before any test can reach product(). The umask set next makes the modes of files and
    // folders the tests create predictable, such as 0755 for the folders modesIgnoreTheUmask
    // packs.
    TestEnvironment::isolate(m_environment.path());
    ::umask(022);
    m_startDirectory = QDir::currentPath();
}

// Runs before each row of a data-driven test, so no row sees files of another.
void TestQInstlThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_payload = std::make_unique<PayloadFixture>(path("payload"));
    m_installDir = path("install");
    QDir().mkpath(m_installDir);
}

void TestQInstlThread::cleanup()
{
    // Some tests move into m_dir; the process has to be out of it before it is deleted.
    QDir::setCurrent(m_startDirectory);
    // Read-only leftovers must not stop the clean-up.
    QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // Gives the owner full access again to entries that tests or the installer made read-only; a
    // folder without write permission would keep its files from being removed.
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_payload.reset();
    m_dir.reset();
}

void TestQInstlThread::installs_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("switches");
    // The methods and folders columns are compared with what 7zz lists for the archive. They make
    // sure a row really exercises the form it is named after, even if the packer chose
    // differently.
    QTest::addColumn<QString>("methods");
    QTest::addColumn<int>("folders");

    QTest::newRow("one file") << Files{{"a.txt", "hello"}} << QStringList() << QStringList() << "LZMA2" << 1;
    // An empty file has no packed data. It must be created all the same, though nothing is decoded
    // for it.
    QTest::newRow("empty file") << Files{{"empty.dat", ""}, {"b.txt", "b"}} << QStringList() << QStringList() << "LZMA2"
                                << 1;
    QTest::newRow("directory entries") << Files{{"locales/en-US.pak", "en"}, {"resources/app/main.js", "js"}}
                                       << QStringList{"locales", "empty/nested"} << QStringList() << "LZMA2" << 1;
    // Names with %1 and %2 would be altered if they were ever used as a pattern for
    // QString::arg().
    QTest::newRow("unicode and percent names") << Files{{"目录/文件.txt", "内容"}, {"100%2 done %1.txt", "percent"}}
                                               << QStringList() << QStringList() << "LZMA2" << 1;
    // With one file per folder the three files make three folders, all decoded with the filter.
    QTest::newRow("multi-folder BCJ2") << Files{{"zelto.exe", machineCode(700000)},
                                                {"ffmpeg.dll", machineCode(300000)},
                                                {"resources.pak", noise(200000, 3)}}
                                       << QStringList() << QStringList{"-mf=BCJ2", "-ms=1f"} << "BCJ2" << 3;
    // Eight files, but seven folders: 6.txt is empty and takes none. The directories d/e and a/f
    // hold no file and have to come from entries of their own.
    QTest::newRow("more folders than cores, folders between")
        << Files{{"a/1.txt", "one"},     {"a/b/2.bin", noise(200000, 4)},
                 {"c/3.txt", "three"},   {"4.txt", "four"},
                 {"c/5.txt", "five"},    {"6.txt", ""},
                 {"a/b/7.txt", "seven"}, {"8.bin", noise(130000, 8)}}
        << QStringList{"d/e", "a/f"} << QStringList{"-ms=1f"} << "LZMA2" << 7;
    // 17 bytes beyond 3 MiB, so the last block of the file is a short one.
    QTest::newRow("large file, many blocks") << Files{{"big.bin", noise(3 * 1024 * 1024 + 17, 7)}, {"small.txt", "s"}}
                                             << QStringList() << QStringList{"-mx1"} << "LZMA2" << 1;
}

void TestQInstlThread::installs()
{
    QFETCH(Files, files);
    QFETCH(QStringList, directories);
    QFETCH(QStringList, switches);
    QFETCH(QString, methods);
    QFETCH(int, folders);
    m_payload->addFiles(files);
    for (const QString &directory : directories)
        m_payload->addDirectory(directory);
    QVERIFY(m_payload->pack(switches));
    const QString listing = m_payload->technicalListing();
    QVERIFY2(listing.contains(methods), qPrintable(listing));
    QCOMPARE(QRegularExpression("Blocks = (\\d+)").match(listing).captured(1).toInt(), folders);
    // Members without an entry are ignored.
    QJsonObject manifest = m_payload->manifest();
    // Manifest keys use backslashes, whatever separator the archive uses.
    manifest.insert("not\\in\\archive.txt", md5Hex("x"));
    m_payload->setManifest(manifest);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    QCOMPARE(outcome.progress.last(), 100);
    QCOMPARE(QDir::currentPath(), m_startDirectory);
    const QStringList tree = treeOf(m_installDir);
    // Asks whether each entry is there, not whether the trees are equal: registration puts files
    // of its own into the install folder.
    for (const QString &entry : treeFor(files.keys(), directories))
        QVERIFY2(tree.contains(entry), qPrintable(entry));
    quint64 total = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QCOMPARE(readFile(m_installDir + QLatin1Char('/') + it.key()), it.value());
        total += quint64(it.value().size());
    }
    // Nothing was in the install folder before, so the count has to be the sum of all file sizes,
    // empty files adding nothing.
    QCOMPARE(outcome.bytesWritten, total);
}

void TestQInstlThread::keepsPermissionsAndTimes()
{
    m_payload->addFiles({{"zelto.exe", "#!/bin/sh\n"}, {"data.txt", "data"}, {"readonly.txt", "ro"}});
    ::chmod(QFile::encodeName(m_payload->sourcePath("zelto.exe")).constData(), 04755);
    ::chmod(QFile::encodeName(m_payload->sourcePath("data.txt")).constData(), 0640);
    ::chmod(QFile::encodeName(m_payload->sourcePath("readonly.txt")).constData(), 0444);
    // A fixed time long past cannot be confused with the time of packing or of installing.
    const QDateTime modified(QDate(2020, 5, 17), QTime(10, 20, 30), Qt::UTC);
    QFile data(m_payload->sourcePath("data.txt"));
    QVERIFY(data.open(QIODevice::ReadWrite));
    QVERIFY(data.setFileTime(modified, QFileDevice::FileModificationTime));
    data.close();
    QVERIFY(m_payload->pack());

    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    // Packed as 04755: the set-user-ID bit is dropped, the rest of the mode stays.
    QCOMPARE(modeOf(m_installDir + "/zelto.exe"), mode_t(0755));
    QCOMPARE(modeOf(m_installDir + "/data.txt"), mode_t(0640));
    // The file ends up without write permission although its content had to be written first.
    QCOMPARE(modeOf(m_installDir + "/readonly.txt"), mode_t(0444));
    QCOMPARE(QFileInfo(m_installDir + "/data.txt").lastModified().toUTC(), modified);
}

void TestQInstlThread::refusesWrongDigest_data()
{
    QTest::addColumn<QJsonValue>("member");
    QTest::addColumn<QString>("shownDigest");
    QTest::addColumn<QByteArray>("existing");

    const QString right = md5Hex("payload b");
    // An undefined value means the key is taken out altogether. In the last column a null array
    // means that no earlier file is planted.
    QTest::newRow("no member") << QJsonValue(QJsonValue::Undefined) << "" << QByteArray();
    // The digest is right except for its case, and is refused: the comparison is exact.
    QTest::newRow("upper-case digest") << QJsonValue(right.toUpper()) << right.toUpper() << QByteArray();
    QTest::newRow("other file's digest") << QJsonValue(md5Hex("other")) << md5Hex("other") << QByteArray();
    // A number is treated like a missing digest, so the text shows nothing in its place.
    QTest::newRow("not a string") << QJsonValue(42) << "" << QByteArray();
    // A refused file must not have cost the earlier one: its content is checked after the run.
    QTest::newRow("over an earlier file")
        << QJsonValue(md5Hex("other")) << md5Hex("other") << QByteArray("earlier installation");
}

void TestQInstlThread::refusesWrongDigest()
{
    QFETCH(QJsonValue, member);
    QFETCH(QString, shownDigest);
    QFETCH(QByteArray, existing);
    m_payload->addFiles({{"sub/b.txt", "payload b"}});
    QVERIFY(m_payload->pack());
    QJsonObject manifest = m_payload->manifest();
    // pack() wrote the right digest under this key. It is removed first, so that the row without a
    // member really has none.
    manifest.remove("sub\\b.txt");
    if (!member.isUndefined())
        manifest.insert("sub\\b.txt", member);
    m_payload->setManifest(manifest);
    if (!existing.isNull())
        writeFile(m_installDir + "/sub/b.txt", existing);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QCOMPARE(outcome.withoutProgress(), failure(QString("资源文件(sub/b.txt)md5不符:\n1.资源md5:%1\n2.实际md5:%2\n")
                                                    .arg(shownDigest, md5Hex("payload b"))));
    // The folder stays, since it is made before the file's digest is known to be wrong. The file
    // itself appears only if it was there before, and the files of registration are missing.
    QCOMPARE(treeOf(m_installDir), existing.isNull() ? QStringList{"sub/"} : (QStringList{"sub/", "sub/b.txt"}));
    if (!existing.isNull())
        QCOMPARE(readFile(m_installDir + "/sub/b.txt"), existing);
    QCOMPARE(QDir::currentPath(), m_startDirectory);
}

void TestQInstlThread::reportsUnreadableArchive_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("text");

    QTest::newRow("corrupted data") << "corrupt" << QStringList() << "资源文件(a.txt)释放失败";
    // Such folders are decoded by the installer itself, not by libarchive.
    QTest::newRow("corrupted data behind BCJ2")
        << "corrupt" << QStringList{"-mx9", "-mf=BCJ2"} << "资源文件(a.txt)释放失败";
    // Cut off looks like the first volume of a split archive; the text names both.
    QTest::newRow("truncated") << "truncate" << QStringList() << "资源文件不完整或是分卷压缩包，无法打开";
    QTest::newRow("not a 7z archive") << "replace" << QStringList() << "文件档案库无法打开";
    QTest::newRow("missing") << "remove" << QStringList() << "资源文件无法打开";
}

void TestQInstlThread::reportsUnreadableArchive()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, switches);
    QFETCH(QString, text);
    m_payload->addFiles({{"a.txt", QByteArray("some words to pack ").repeated(5000)}});
    QVERIFY(m_payload->pack(switches));
    QFile archive(m_payload->archivePath());
    QVERIFY(archive.open(QIODevice::ReadWrite));
    // Position 40 lies behind the 32-byte signature header, so the archive still opens and the
    // damage is met only when a.txt is decoded.
    if (damage == "corrupt") {
        // Just behind the signature header: the packed data.
        archive.seek(40);
        archive.write(QByteArray(16, '\xff'));
    } else if (damage == "truncate") {
        // The header at the end of the archive loses bytes, while the start still promises them.
        archive.resize(archive.size() - 40);
    } else if (damage == "replace") {
        archive.resize(0);
        // Random bytes without the 7z signature, in a file that can be read without trouble.
        archive.write(noise(4096, 1));
    } else {
        archive.remove();
    }
    archive.close();

    const Outcome outcome = install(m_payload->source(), m_installDir);

    // Compares all events, progress included: none of these runs may report a step before it
    // fails.
    QCOMPARE(outcome.events, failure(text));
    QCOMPARE(treeOf(m_installDir), QStringList());
    QCOMPARE(QDir::currentPath(), m_startDirectory);
}

void TestQInstlThread::refusesUnsafeEntry_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("parent") << "../evil.txt";
    QTest::newRow("parent inside") << "sub/../../evil.txt";
    QTest::newRow("backslash parent") << "..\\evil.txt";
    QTest::newRow("drive letter") << "C:evil.txt";
    // A mere marker: the real absolute path lies in the test's temporary folder and is known only
    // when the test runs.
    QTest::newRow("absolute") << "ABSOLUTE";
    QTest::newRow("symbolic link") << "link";
}

void TestQInstlThread::refusesUnsafeEntry()
{
    QFETCH(QString, name);
    // Nested, so that "../" still lands inside the test's tree.
    const QString outside = path("outside");
    // Two levels below outside: "../evil.txt" would land in outside/nested and
    // "sub/../../evil.txt" there as well, both covered by the listing of outside.
    const QString installDir = outside + "/nested/install";
    QDir().mkpath(installDir);
    if (name == "ABSOLUTE")
        name = outside + "/absolute.txt";
    m_payload->addFiles({{"a.txt", "good"}, {"b.txt", "evil"}});
    if (name == "link")
        QFile::link("/etc/passwd", m_payload->sourcePath("link"));
    QVERIFY(m_payload->pack());
    // Such names cannot come from a source tree, so the entry is renamed inside the archive. The
    // manifest follows, so that the name and not a missing digest is the reason for the refusal.
    if (name != "link")
        QVERIFY(m_payload->renameEntry("b.txt", name));

    const Outcome outcome = install(m_payload->source(), installDir);

    QCOMPARE(outcome.withoutProgress(), failure(QString("资源文件(%1)释放失败").arg(name)));
    const QStringList tree = treeOf(outside);
    // Searches the whole tree above the install folder for an escaped file, and the install folder
    // for the link.
    QVERIFY2(tree.filter("evil").isEmpty() && tree.filter("absolute").isEmpty()
                 && !tree.contains("nested/install/link"),
             qPrintable(tree.join(' ')));
    // Refused before anything is written, the entries before it included.
    QCOMPARE(treeOf(installDir), QStringList());
}

void TestQInstlThread::reportsUnloadableManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");

    // Null rather than empty: the test removes the manifest for this row instead of writing an
    // empty one.
    QTest::newRow("missing") << QByteArray();
    // Cut off in the middle of an object.
    QTest::newRow("not JSON") << QByteArray("{\"a.txt\": ");
    // Valid JSON, but not an object, so no digest could be looked up by name.
    QTest::newRow("array") << QByteArray("[\"a.txt\"]");
}

void TestQInstlThread::reportsUnloadableManifest()
{
    QFETCH(QByteArray, manifest);
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    if (manifest.isNull())
        QFile::remove(m_payload->source().manifestPath);
    else
        m_payload->writeManifestText(manifest);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    // Again without any progress event: the manifest is needed before the first entry.
    QCOMPARE(outcome.events, failure("资源文件json初始化失败"));
    QCOMPARE(treeOf(m_installDir), QStringList());
}

void TestQInstlThread::retriesManifestAtRun()
{
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    const QJsonObject manifest = m_payload->manifest();
    QFile::remove(m_payload->source().manifestPath);
    // Made while the manifest is missing; the file is back before the run starts. The run has to
    // load it itself, as the constructor could not.
    QInstlThread worker(product(), m_payload->source());
    m_payload->setManifest(manifest);

    QCOMPARE(install(worker, m_installDir).withoutProgress(), QStringList{"finished"});
}

void TestQInstlThread::loadsManifestOnlyOnce()
{
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    // The counterpart to retriesManifestAtRun: the manifest is good at this point and spoiled
    // right after. The run succeeds only if it uses what was loaded here and does not read the
    // file again.
    QInstlThread worker(product(), m_payload->source());
    m_payload->writeManifestText("not JSON");

    QCOMPARE(install(worker, m_installDir).withoutProgress(), QStringList{"finished"});
}

void TestQInstlThread::reportsMissingInstallDirectory()
{
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    QVERIFY(QDir::setCurrent(m_dir->path()));

    const Outcome outcome = install(m_payload->source(), "relative/missing");

    // The text gives the absolute path although a relative one was passed, so the person can see
    // which folder was meant.
    QCOMPARE(outcome.events, failure(QString("当前路径设置失败（%1）").arg(path("relative/missing"))));
    // The installer does not make the missing folder, nor the one above it.
    QVERIFY(!QFileInfo::exists(path("relative")));
}

void TestQInstlThread::installsIntoRelativeDirectory()
{
    m_payload->addFiles({{"sub/a.txt", "a"}, {"padding.bin", noise(300000, 4)}});
    // One folder per file, so that a file is also decoded ahead into the staging folder, which has
    // to be found from a relative path as well.
    QVERIFY(m_payload->pack({"-ms=1f"}));
    QVERIFY(QDir::setCurrent(m_dir->path()));

    const Outcome outcome = install(m_payload->source(), "install");

    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    QCOMPARE(QDir::currentPath(), m_dir->path());
    QCOMPARE(readFile(m_installDir + "/sub/a.txt"), QByteArray("a"));
    // This folder would appear if the relative path were resolved a second time from within the
    // install folder.
    QVERIFY(!QFileInfo::exists(m_installDir + "/install"));
}

void TestQInstlThread::reportsProgress_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<QList<int>>("progress");

    QList<int> everyPercent;
    for (int percent = 1; percent <= 100; ++percent)
        everyPercent << percent;
    // Without entries there is no step to report, but the run still finishes.
    QTest::newRow("no entries") << 0 << QList<int>();
    QTest::newRow("one entry") << 1 << QList<int>{100};
    QTest::newRow("three entries") << 3 << QList<int>{33, 66, 100};
    // The percentage is rounded down: after four of seven entries 57.1 becomes 57, after six 85.7
    // becomes 85.
    QTest::newRow("seven entries") << 7 << QList<int>{14, 28, 42, 57, 71, 85, 100};
    // More entries than percent steps: the first of 150 comes to 0 and is not reported; the third
    // and the fourth both come to 2, reported once. What remains is each number from 1 to 100.
    QTest::newRow("150 entries") << 150 << everyPercent;
}

void TestQInstlThread::reportsProgress()
{
    QFETCH(int, entries);
    QFETCH(QList<int>, progress);
    // Three digits with leading zeros, so the names stay distinct and in numerical order:
    // f000.txt, f001.txt and so on.
    for (int i = 0; i < entries; ++i)
        m_payload->addFile(QString("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
    QVERIFY(entries ? m_payload->pack() : m_payload->packEmpty());
    QCOMPARE(m_payload->entryNames().size(), entries);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QCOMPARE(outcome.progress, progress);
    QCOMPARE(outcome.events.last(), QString("finished"));
}

void TestQInstlThread::handlesReadOnlyTarget_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QStringList>("events");

    // With a folder per file, the files after the first are decoded ahead,
    // into the staging directory.
    const QStringList oneFolder;
    const QStringList folderPerFile{"-ms=1f"};
    // A read-only file that already has the payload's content is accepted as it is; only a
    // differing one stops the run.
    QTest::newRow("right content") << oneFolder << "a.txt" << QByteArray("payload a") << QStringList{"finished"};
    QTest::newRow("wrong content") << oneFolder << "a.txt" << QByteArray("older a")
                                   << failure("释放后的文件(a.txt)创建失败: 权限不足");
    QTest::newRow("right content, decoded ahead")
        << folderPerFile << "b.txt" << QByteArray("payload b") << QStringList{"finished"};
    QTest::newRow("wrong content, decoded ahead")
        << folderPerFile << "b.txt" << QByteArray("older b") << failure("释放后的文件(b.txt)创建失败: 权限不足");
}

void TestQInstlThread::handlesReadOnlyTarget()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, name);
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, events);
    // The padding fills the first folder and keeps the folders apart.
    const QByteArray padding = noise(300000, 9);
    m_payload->addFiles({{"0-padding.bin", padding}, {"a.txt", "payload a"}, {"b.txt", "payload b"}});
    QVERIFY(m_payload->pack(switches));
    const QString target = m_installDir + "/" + name;
    writeFile(target, existing);
    // An old time, so that any rewriting of the file would show even if its content came out the
    // same.
    const QDateTime modified(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const quint64 inode = inodeOf(target);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QCOMPARE(outcome.withoutProgress(), events);
    QCOMPARE(readFile(target), existing);
    // Same inode: the file was not replaced by an equal copy either.
    QCOMPARE(inodeOf(target), inode);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), modified);
    // The installer's temporaries have "tarvik" in their names; none may remain, whichever way the
    // run ended.
    QVERIFY(!treeOf(m_installDir).join(' ').contains("tarvik"));
    // The file found in place is not counted: 300000 bytes of padding and 9 of the other file.
    // "payload a" and "payload b" are equally long, so one sum serves both rows.
    if (events == QStringList{"finished"})
        QCOMPARE(outcome.bytesWritten, quint64(padding.size()) + qstrlen("payload a"));
}

void TestQInstlThread::failedWriteLeavesTargetIntact_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("existing");

    QTest::newRow("new file") << QStringList() << QByteArray();
    QTest::newRow("over an earlier file") << QStringList() << QByteArray("earlier installation");
    QTest::newRow("new file, decoded ahead") << QStringList{"-ms=1f"} << QByteArray();
    QTest::newRow("over an earlier file, decoded ahead") << QStringList{"-ms=1f"} << QByteArray("earlier installation");
}

void TestQInstlThread::failedWriteLeavesTargetIntact()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, existing);
    // Against a limit of 64 KiB the one-byte file passes and the file of 1 MiB fails; the two
    // cannot change roles.
    m_payload->addFiles({{"a.txt", "a"}, {"big.bin", noise(1024 * 1024, 5)}});
    QVERIFY(m_payload->pack(switches));
    if (!existing.isNull())
        writeFile(m_installDir + "/big.bin", existing);

    Outcome outcome;
    {
        // Holds only around the run. Packing and planting the earlier file come before it, as they
        // write files that may be larger.
        const FileSizeLimit limit(64 * 1024);
        outcome = install(m_payload->source(), m_installDir);
    }

    QCOMPARE(outcome.withoutProgress(), failure("释放后的文件(big.bin)写入失败: 文件过大"));
    // The file before the failing one stays, the failing one leaves no partial file, and an
    // earlier one of that name is still there.
    QCOMPARE(treeOf(m_installDir), existing.isNull() ? QStringList{"a.txt"} : (QStringList{"a.txt", "big.bin"}));
    if (!existing.isNull())
        QCOMPARE(readFile(m_installDir + "/big.bin"), existing);
}

void TestQInstlThread::failureKeepsEarlierEntries_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("failing");

    // Directories come first, then the five files: entries 5 to 9.
    QTest::newRow("one folder, third file") << QStringList() << 7;
    // The first file fails when others may already have been decoded ahead.
    QTest::newRow("folder per file, first file") << QStringList{"-ms=1f"} << 5;
    QTest::newRow("folder per file, fourth file") << QStringList{"-ms=1f"} << 8;
    QTest::newRow("folder per file, last file") << QStringList{"-ms=1f"} << 9;
}

void TestQInstlThread::failureKeepsEarlierEntries()
{
    QFETCH(QStringList, switches);
    QFETCH(int, failing);
    // Both places in the pattern take the number: d1/1.txt to d5/5.txt. Five folders and five
    // files make the ten entries counted below.
    for (int i = 1; i <= 5; ++i)
        m_payload->addFile(QString("d%1/%1.txt").arg(i), noise(300000, quint32(i)));
    QVERIFY(m_payload->pack(switches));
    const QStringList entries = m_payload->entryNames();
    QCOMPARE(entries.size(), 10);
    // Guards the numbering the rows rely on: if the packer ordered entries differently, the wrong
    // kind of entry would be given a false digest.
    QVERIFY(entries.at(failing).endsWith(".txt"));
    QJsonObject manifest = m_payload->manifest();
    // Only the manifest is wrong, the archive is sound: the entry decodes without error and is
    // refused for its digest.
    manifest.insert(QString(entries.at(failing)).replace('/', '\\'), md5Hex("something else"));
    m_payload->setManifest(manifest);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QList<int> progress;
    // One of ten entries is ten percent, and the failing one does not count: for entry 7 the list
    // runs from 10 to 70.
    for (int done = 1; done <= failing; ++done)
        progress << done * 10;
    QCOMPARE(outcome.progress, progress);
    QCOMPARE(outcome.events.last(), QString("failed"));
    QStringList files, directories;
    // Entries from 0 to failing - 1 must be in place. For 7 these are the five folders and two
    // files.
    for (const QString &entry : entries.mid(0, failing))
        (entry.endsWith(".txt") ? files : directories) << entry;
    // An exact comparison: files behind the failing one that were decoded ahead must not show up,
    // nor the staging folder.
    QCOMPARE(treeOf(m_installDir), treeFor(files, directories));
}

void TestQInstlThread::completesDespiteRestoreFailure()
{
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    // The process stands in a folder that is deleted under it, so the worker has no way to return
    // there after the installation.
    QDir().mkpath(path("vanishing"));
    QVERIFY(QDir::setCurrent(path("vanishing")));
    QVERIFY(QDir().rmdir(path("vanishing")));

    const Outcome outcome = install(m_payload->source(), m_installDir);

    // Every file is in place: the installation is complete and registered.
    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    QCOMPARE(readFile(m_installDir + "/a.txt"), QByteArray("a"));
    // Written by registration, which therefore ran although the current directory could not be
    // restored.
    QVERIFY(QFileInfo::exists(m_installDir + "/MyAppName.txt"));
}

void TestQInstlThread::logsStepsInOrder()
{
    // The log file is created in the current directory, so the process goes into the test's folder
    // just for opening it and then back.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(Log::process().open());
    QVERIFY(QDir::setCurrent(m_startDirectory));
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());

    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    QStringList steps;
    const QString marker = "File:(engine/qinstlthread.cpp) Line:(";
    // Other parts of the program log into the same file, so only lines of the worker's source file
    // count. From such a line the function name up to its closing bracket and the text after "
    // Info:" are kept, giving "QInstlThread::run" and the message.
    for (const QString &line : QString::fromUtf8(readFile(path("TarvikInstaller.log"))).split('\n')) {
        if (line.contains(marker))
            steps << line.section(") Function:(", 1).section(')', 0, 0) + ' ' + line.section(" Info:", 1);
    }
    QCOMPARE(steps, (QStringList{"QInstlThread::run 设置当前路径成功", "QInstlThread::run 资源初始化完成",
                                 "QInstlThread::run 资源卸载完成", "QInstlThread::run 还原当前路径成功"}));
}

void TestQInstlThread::handlesWhatIsInTheWay_data()
{
    QTest::addColumn<InTheWay>("inTheWay");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("error");

    // A link at a file's name is replaced by the file; its target is never
    // touched. Anything else that is no plain file or folder is refused.
    const QString link = "路径中有符号链接，安装程序不经由链接写入";
    // Each obstacle is met twice: when the file is decoded directly, and when the padding fills
    // the first folder and b.pak is decoded ahead.
    for (const QStringList &switches : {QStringList(), QStringList{"-ms=1f"}}) {
        const char *ahead = switches.isEmpty() ? "" : ", decoded ahead";
        // The link leads to the right content, yet it does not count as a file already installed.
        QTest::addRow("link to the right file%s", ahead) << InTheWay::LinkToRightFile << switches << "";
        // Reading this target to compare its content would not come to an end.
        QTest::addRow("link to an endless device%s", ahead) << InTheWay::LinkToDevice << switches << "";
        QTest::addRow("fifo%s", ahead) << InTheWay::Fifo << switches
                                       << "释放后的文件(locales/b.pak)创建失败: Operation not permitted";
        QTest::addRow("directory%s", ahead)
            << InTheWay::Directory << switches << "释放后的文件(locales/b.pak)创建失败: Is a directory";
        QTest::addRow("linked folder%s", ahead)
            << InTheWay::LinkedFolder << switches << "释放后的文件(locales)创建失败: " + link;
        QTest::addRow("file at a folder's name%s", ahead)
            << InTheWay::FileAtFolder << switches << "释放后的文件(locales)创建失败: Not a directory";
    }
}

void TestQInstlThread::handlesWhatIsInTheWay()
{
    QFETCH(InTheWay, inTheWay);
    QFETCH(QStringList, switches);
    QFETCH(QString, error);
    m_payload->addFiles({{"0-padding.bin", noise(300000, 4)}, {"locales/b.pak", "payload b"}});
    m_payload->addDirectory("locales");
    QVERIFY(m_payload->pack(switches));
    const QString outside = path("outside");
    // Has the very content of the payload file, so a worker that followed a link would find
    // nothing to complain about; the checks below have to notice it.
    writeFile(outside + "/b.pak", "payload b");
    const QString target = m_installDir + "/locales/b.pak";
    QDir().mkpath(m_installDir + "/locales");
    switch (inTheWay) {
    case InTheWay::LinkToRightFile:
        QVERIFY(QFile::link(outside + "/b.pak", target));
        break;
    case InTheWay::LinkToDevice:
        QVERIFY(QFile::link("/dev/zero", target));
        break;
    case InTheWay::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0644), 0);
        break;
    case InTheWay::Directory:
        QVERIFY(QDir().mkpath(target));
        break;
    case InTheWay::LinkedFolder:
        // The folder made above gives way to a link of the same name that leads outside.
        QVERIFY(QDir(m_installDir + "/locales").removeRecursively());
        QVERIFY(QFile::link(outside, m_installDir + "/locales"));
        break;
    case InTheWay::FileAtFolder:
        QVERIFY(QDir(m_installDir + "/locales").removeRecursively());
        writeFile(m_installDir + "/locales", "a file");
        break;
    }
    // Taken before the run, to detect a write that leaves the content equal.
    const QDateTime outsideModified = QFileInfo(outside + "/b.pak").lastModified();

    const Outcome outcome = install(m_payload->source(), m_installDir);

    QCOMPARE(outcome.withoutProgress(), error.isEmpty() ? QStringList{"finished"} : failure(error));
    // Nothing was added next to b.pak, which would happen if files were written through the linked
    // folder.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"b.pak"});
    QCOMPARE(readFile(outside + "/b.pak"), QByteArray("payload b"));
    QCOMPARE(QFileInfo(outside + "/b.pak").lastModified(), outsideModified);
    QCOMPARE(temporaries(m_installDir), QStringList());
    if (error.isEmpty()) {
        // The link itself was replaced: the name now holds a plain file.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readFile(target), QByteArray("payload b"));
    }
}

void TestQInstlThread::stagingSwappedForALink()
{
    for (int i = 1; i <= 4; ++i)
        m_payload->addFile(QString("f%1.bin").arg(i), noise(200000, quint32(i)));
    QVERIFY(m_payload->pack({"-ms=1f"}));
    const QString outside = path("outside");
    QVERIFY(QDir().mkpath(outside));
    QInstlThread worker(product(), m_payload->source());
    bool swapped = false;
    // Between two entries, while later ones are decoded ahead: the staging
    // folder moves away and a link to elsewhere takes its name.
    connect(
        &worker, &QInstlThread::displayProgress, &worker,
        [&] {
            const QStringList staging = QDir(m_installDir).entryList({".tarvik-*"}, QDir::Dirs | QDir::Hidden);
            // Does nothing until exactly one staging folder exists, and nothing more after the
            // swap; the link put in its place could otherwise be moved in turn.
            if (swapped || staging.size() != 1)
                return;
            const QString name = m_installDir + '/' + staging.first();
            // The link is made only if the rename worked, since the name is still taken otherwise.
            swapped = QDir().rename(name, m_installDir + "/moved") && QFile::link(outside, name);
        },
        Qt::DirectConnection);

    const Outcome outcome = install(worker, m_installDir);

    // Without this check the test would pass when no staging folder was ever seen, and prove
    // nothing.
    QVERIFY(swapped);
    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    // No file followed the link: the name of the staging folder no longer decides where staged
    // files go.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(readFile(m_installDir + QString("/f%1.bin").arg(i)), noise(200000, quint32(i)));
}

void TestQInstlThread::removesLeftovers_data()
{
    QTest::addColumn<bool>("locked");

    QTest::newRow("of an interrupted run") << false;
    QTest::newRow("of a run still going") << true;
}

void TestQInstlThread::removesLeftovers()
{
    QFETCH(bool, locked);
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    const QString outside = path("outside");
    writeFile(outside + "/kept", "kept");
    // A staging folder as an interrupted run leaves it: ".tarvik-" with six letters or digits,
    // files named by numbers, and folders of batches one level deep.
    writeFile(m_installDir + "/.tarvik-Ab12Cd/3", "staged");
    writeFile(m_installDir + "/.tarvik-Ab12Cd/64/65", "staged in a batch");
    // The installer takes a folder inside for its own only if it is private. With the default 0755
    // it would be kept, as a row of keepsFoldersItCouldNotHaveLeft shows.
    QCOMPARE(::chmod(QFile::encodeName(m_installDir + "/.tarvik-Ab12Cd/64").constData(), 0700), 0);
    writeFile(m_installDir + "/.tarvik-Ab12Cd/.tarvik-xY98zW", "temporary");
    // Removing the leftovers must remove this link without going through it: outside/kept has to
    // survive.
    QVERIFY(QFile::link(outside, m_installDir + "/.tarvik-Ab12Cd/linked"));
    writeFile(m_installDir + "/.tarvik-Qq11Rr", "temporary");
    QVERIFY(QFile::link(outside, m_installDir + "/.tarvik-Zz00Yy"));
    // Seven characters after the prefix instead of six, so it is not a name the installer gives,
    // and it stays in both rows.
    writeFile(m_installDir + "/.tarvik-notours", "the user's");
    const int lock = ::open(QFile::encodeName(m_installDir + "/.tarvik-Ab12Cd").constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(lock >= 0);
    // The lock is how a running installation marks its staging folder. flock() locks belong to the
    // opened descriptor, so the worker meets this one although it runs in the same process.
    if (locked)
        QCOMPARE(::flock(lock, LOCK_EX), 0);

    const Outcome outcome = install(m_payload->source(), m_installDir);
    ::close(lock);

    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    QStringList expected{".tarvik-notours", "MyAppName.txt", "a.txt"};
    // The locked folder stays with everything in it. The loose temporary and the link beside it
    // carry no such lock and go in both rows.
    if (locked)
        expected << ".tarvik-Ab12Cd/"
                 << ".tarvik-Ab12Cd/.tarvik-xY98zW"
                 << ".tarvik-Ab12Cd/3"
                 << ".tarvik-Ab12Cd/64/"
                 << ".tarvik-Ab12Cd/64/65"
                 << ".tarvik-Ab12Cd/linked";
    expected.sort();
    QStringList tree = treeOf(m_installDir);
    // Taken out before comparing, as this test is not about it.
    tree.removeAll("user.ini");
    QCOMPARE(tree, expected);
    QCOMPARE(readFile(outside + "/kept"), QByteArray("kept"));
}

void TestQInstlThread::keepsFoldersItCouldNotHaveLeft_data()
{
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("fileOwner");
    QTest::addColumn<QString>("inside"); // relative to the folder
    QTest::addColumn<uint>("innerMode"); // of the folders inside, which the file's owner owns

    // Each row differs from a genuine leftover in one respect, which alone must be enough to keep
    // the folder.
    QTest::newRow("another user's folder") << 4242u << 0700u << 0u << "kept" << 0u;
    QTest::newRow("holding another user's file") << 0u << 0700u << 4242u << "kept" << 0u;
    QTest::newRow("holding a folder others may enter") << 0u << 0700u << 0u << "folder/kept" << 0755u;
    // Owners and modes are all right here; only the depth is not, since a batch's folder holds
    // files and no further folder.
    QTest::newRow("holding a folder with a folder") << 0u << 0700u << 0u << "0/1/kept" << 0700u;
    QTest::newRow("holding another user's private folder") << 0u << 0700u << 4242u << "0/kept" << 0700u;
    QTest::newRow("others may write to it") << 0u << 0777u << 0u << "kept" << 0u;
}

// A user who moves files root owns under a staging folder's name must not
// get root to delete them.
void TestQInstlThread::keepsFoldersItCouldNotHaveLeft()
{
    if (::geteuid() != 0)
        QSKIP("planting files of two owners needs root");
    QFETCH(uint, folderOwner);
    QFETCH(uint, folderMode);
    QFETCH(uint, fileOwner);
    QFETCH(QString, inside);
    QFETCH(uint, innerMode);
    m_payload->addFiles({{"a.txt", "a"}});
    QVERIFY(m_payload->pack());
    // The name fits the installer's pattern, so only the owners, modes and shape can keep the
    // folder from being deleted.
    const QString folder = m_installDir + "/.tarvik-abcdef";
    writeFile(folder + '/' + inside, "root's");
    QCOMPARE(::chown(QFile::encodeName(folder + '/' + inside).constData(), fileOwner, fileOwner), 0);
    // Climbs from the file's folder up to the planted one: "0/1/kept" gives "0/1", then "0", and
    // stops at ".". For "kept" the loop does not run, so innerMode goes unused.
    for (QString inner = QFileInfo(inside).path(); inner != "."; inner = QFileInfo(inner).path()) {
        const QByteArray path = QFile::encodeName(folder + '/' + inner);
        QCOMPARE(::chown(path.constData(), fileOwner, fileOwner), 0);
        QCOMPARE(::chmod(path.constData(), innerMode), 0);
    }
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), folderOwner, folderOwner), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);

    // A folder that is not removed does not stop the installation.
    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    QCOMPARE(readFile(folder + '/' + inside), QByteArray("root's"));
}

void TestQInstlThread::installsLongestNames_data()
{
    QTest::addColumn<QStringList>("switches");

    QTest::newRow("decoded here") << QStringList();
    QTest::newRow("decoded ahead") << QStringList{"-ms=1f"};
}

void TestQInstlThread::installsLongestNames()
{
    QFETCH(QStringList, switches);
    // 250 bytes, and 255 in UTF-8 with three-byte characters.
    const QString ascii = QString(246, 'n') + ".txt";
    // 83 characters of three bytes and one of a single byte: 249 + 1 = 250. Usual Linux file
    // systems allow 255 bytes in a name, so a temporary named by adding more than five bytes to
    // the entry's own name could not be created.
    const QString wide = QString(83, QChar(0x6587)) + "x";
    QCOMPARE(ascii.toUtf8().size(), 250);
    QCOMPARE(wide.toUtf8().size(), 250);
    m_payload->addFiles({{"0-padding.bin", noise(300000, 5)}, {ascii, "ascii"}, {"d/" + wide, "wide"}});
    QVERIFY(m_payload->pack(switches));

    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    QCOMPARE(readFile(m_installDir + '/' + ascii), QByteArray("ascii"));
    QCOMPARE(readFile(m_installDir + "/d/" + wide), QByteArray("wide"));
}

void TestQInstlThread::modesIgnoreTheUmask()
{
    m_payload->addFiles(
        {{"zelto.exe", "#!/bin/sh\n"}, {"data.txt", "data"}, {"deep/er/file.txt", "f"}, {"shared.txt", "s"}});
    m_payload->addDirectory("tools");
    m_payload->addFile("sealed/inside.txt", "i");
    ::chmod(QFile::encodeName(m_payload->sourcePath("zelto.exe")).constData(), 06755);
    ::chmod(QFile::encodeName(m_payload->sourcePath("data.txt")).constData(), 0640);
    ::chmod(QFile::encodeName(m_payload->sourcePath("shared.txt")).constData(), 0666);
    ::chmod(QFile::encodeName(m_payload->sourcePath("tools")).constData(), 01777);
    // Given once its files are in: an ordinary user could not fill it otherwise.
    ::chmod(QFile::encodeName(m_payload->sourcePath("sealed")).constData(), 0550);
    QVERIFY(m_payload->pack());
    // This mask would take all access from group and others: 0644 would become 0600. It is set
    // after packing so that the source modes are not affected, and restored before the checks,
    // which may return early.
    const mode_t previous = ::umask(077);

    const Outcome outcome = install(m_payload->source(), m_installDir);
    ::umask(previous);

    QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
    // Packed as 06755; both set-id bits are dropped.
    QCOMPARE(modeOf(m_installDir + "/zelto.exe"), mode_t(0755));
    QCOMPARE(modeOf(m_installDir + "/data.txt"), mode_t(0640));
    // Packed as 0666: write permission for group and others is taken away, while the rest stays.
    QCOMPARE(modeOf(m_installDir + "/shared.txt"), mode_t(0644));
    QCOMPARE(modeOf(m_installDir + "/deep"), mode_t(0755));
    QCOMPARE(modeOf(m_installDir + "/deep/er/file.txt"), mode_t(0644));
    // Packed as 01777: the sticky bit goes, and so does write permission for group and others.
    QCOMPARE(modeOf(m_installDir + "/tools"), mode_t(0755));
    // A folder its owner may not write to, with a file in it: the final mode can only be given
    // once the file is inside, at least for an ordinary user.
    QCOMPARE(modeOf(m_installDir + "/sealed"), mode_t(0550));
    QCOMPARE(readFile(m_installDir + "/sealed/inside.txt"), QByteArray("i"));
}

// Packing "." of a private temporary folder stores it as a 0700 entry; the
// install folder must stay as the installer made it.
void TestQInstlThread::keepsTheInstallFoldersMode()
{
    m_payload->addFiles({{"top/a.txt", "a"}});
    QCOMPARE(::chmod(QFile::encodeName(m_payload->sourcePath("top")).constData(), 0700), 0);
    QVERIFY(m_payload->pack());
    QVERIFY(m_payload->renameEntry("top", "."));
    // After the renaming the file's path begins with "./". Its digest is given under both
    // separators, so the run does not depend on which of them the lookup uses.
    m_payload->setManifest(QJsonObject{{"./a.txt", md5Hex("a")}, {".\\a.txt", md5Hex("a")}});
    QVERIFY(m_payload->entryNames().contains("."));
    // Differs from the packed 0700, so taking over the mode of the "." entry would show.
    QCOMPARE(::chmod(QFile::encodeName(m_installDir).constData(), 0755), 0);

    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    QCOMPARE(readFile(m_installDir + "/a.txt"), QByteArray("a"));
    QCOMPARE(modeOf(m_installDir), mode_t(0755));
}

void TestQInstlThread::installsAsAnOrdinaryUser()
{
    const QString reason = OrdinaryUser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_payload->addFiles({{"a.txt", "payload a"}, {"locales/b.pak", "payload b"}, {"c.txt", "payload c"}});
    QVERIFY(m_payload->pack({"-ms=1f"}));
    // A file the user could overwrite, linked from the install dir and from
    // an interrupted run's staging folder; and a read-only file of the user's.
    const QString victim = path("victim");
    writeFile(victim, "victim");
    // Open to everyone, so permissions alone would not stop a write through one of the links; the
    // file stays as it is only if none is followed.
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0666), 0);
    QVERIFY(QFile::link(victim, m_installDir + "/a.txt"));
    writeFile(m_installDir + "/.tarvik-Ab12Cd/3", "staged");
    QVERIFY(QFile::link(victim, m_installDir + "/.tarvik-Ab12Cd/victim"));
    // Already has the payload's content and is read-only, so it has to be accepted and keep its
    // mode 0444.
    writeFile(m_installDir + "/c.txt", "payload c");
    QCOMPARE(::chmod(QFile::encodeName(m_installDir + "/c.txt").constData(), 0444), 0);
    // The temporary folder is private to root; the ordinary user must be able to pass through it
    // to the install folder.
    QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
    QDirIterator it(m_installDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    // Starts with the install folder itself and goes on with what the iterator finds. lchown()
    // changes the links themselves; chown() would follow them and give victim to the user.
    for (QString name = m_installDir; !name.isEmpty(); name = it.hasNext() ? it.next() : QString())
        QCOMPARE(::lchown(QFile::encodeName(name).constData(), 65534, 65534), 0);

    // The user's registry is the user's own, as outside tests: one it cannot
    // write would fail the installation.
    const QString registry = path("registry");
    QVERIFY(QDir().mkpath(registry));
    QCOMPARE(::chown(QFile::encodeName(registry).constData(), 65534, 65534), 0);

    // Only one yes or no is taken from the run; the details are checked afterwards from the files
    // it left. The umask of 077 again must not show in the modes.
    QVERIFY(OrdinaryUser::run([this, registry] {
        ::umask(077);
        qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(registry));
        return install(m_payload->source(), m_installDir).withoutProgress() == QStringList{"finished"};
    }));

    QCOMPARE(readFile(victim), QByteArray("victim"));
    // The planted link gave way to a file of its own.
    QVERIFY(!QFileInfo(m_installDir + "/a.txt").isSymLink());
    QCOMPARE(readFile(m_installDir + "/a.txt"), QByteArray("payload a"));
    QCOMPARE(readFile(m_installDir + "/locales/b.pak"), QByteArray("payload b"));
    QCOMPARE(modeOf(m_installDir + "/locales/b.pak"), mode_t(0644));
    QCOMPARE(modeOf(m_installDir + "/locales"), mode_t(0755));
    QCOMPARE(modeOf(m_installDir + "/c.txt"), mode_t(0444));
    QCOMPARE(temporaries(m_installDir), QStringList());
}

void TestQInstlThread::refusesAForeignLinkAsInstallDirectory()
{
    if (::geteuid() != 0)
        QSKIP("giving a link to another owner needs root");
    m_payload->addFiles({{"a.txt", "payload a"}});
    QVERIFY(m_payload->pack());
    const QString link = path("planted");
    QVERIFY(QFile::link(m_installDir, link));
    // Changes the link and not the folder behind it. That folder would be accepted, so the owner
    // of the link is the only reason to refuse.
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), 4242, 4242), 0);

    const Outcome outcome = install(m_payload->source(), link);

    QCOMPARE(outcome.withoutProgress(),
             failure(QString("安装目录(%1)无法打开: 路径中有符号链接，安装程序不经由链接写入").arg(link)));
    QCOMPARE(treeOf(m_installDir), QStringList());
}

void TestQInstlThread::refusesAFolderOthersCanChange_data()
{
    QTest::addColumn<uint>("parentOwner");
    QTest::addColumn<uint>("parentMode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    // The folder named in the refusal, relative; empty when the install goes on.
    QTest::addColumn<QString>("refused");

    QTest::newRow("another user's folder") << 0u << 0755u << 4242u << 0755u << "shared/Zelto";
    QTest::newRow("group may write") << 0u << 0755u << 0u << 0775u << "shared/Zelto";
    // The sticky bit keeps others from removing root's files, but they could still add their own
    // to the folder, so it is refused.
    QTest::newRow("anyone may write, sticky") << 0u << 0755u << 0u << 01777u << "shared/Zelto";
    // The install folder itself is root's, but the owner of the folder above could rename it and
    // put another in its place. The text names that upper folder.
    QTest::newRow("in another user's folder") << 4242u << 0755u << 0u << 0755u << "shared";
    QTest::newRow("in a folder anyone may write") << 0u << 0777u << 0u << 0755u << "shared";
    // Accepted: in a sticky folder only the owner of an entry, of the folder, or root may rename
    // or remove the entry, and both are root here. /tmp is such a folder.
    QTest::newRow("in a sticky folder anyone may write") << 0u << 01777u << 0u << 0755u << "";
}

// Root installing where another user can swap the program would run that
// user's program as root later.
void TestQInstlThread::refusesAFolderOthersCanChange()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses folders of others");
    QFETCH(uint, parentOwner);
    QFETCH(uint, parentMode);
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(QString, refused);
    m_payload->addFiles({{"zelto.exe", "program"}});
    QVERIFY(m_payload->pack());
    const QString installDir = path("shared/Zelto");
    QVERIFY(QDir().mkpath(installDir));
    QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
    QCOMPARE(::chown(QFile::encodeName(path("shared")).constData(), parentOwner, parentOwner), 0);
    QCOMPARE(::chmod(QFile::encodeName(path("shared")).constData(), parentMode), 0);
    // The inner folder gets its owner and mode after the outer one; root is not held up by the
    // modes just set.
    QCOMPARE(::chown(QFile::encodeName(installDir).constData(), owner, owner), 0);
    QCOMPARE(::chmod(QFile::encodeName(installDir).constData(), mode), 0);

    const Outcome outcome = install(m_payload->source(), installDir);

    if (refused.isEmpty()) {
        QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
        return;
    }
    // The first path is the folder the person chose, the second the one that caused the refusal;
    // they differ when the folder above is at fault.
    QCOMPARE(outcome.withoutProgress(),
             failure(QString("安装目录(%1)无法打开: %2 belongs to another user or others may write to it; as root "
                             "the installer writes only where nobody else can change the files")
                         .arg(installDir, path(refused))));
    QCOMPARE(treeOf(installDir), QStringList());
}

void TestQInstlThread::refusesAPayloadFolderOthersCanChange_data()
{
    QTest::addColumn<QString>("folder"); // a payload folder already in the install folder
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("refused");

    QTest::newRow("another user's folder") << "resources" << 4242u << 0755u << true;
    QTest::newRow("group may write") << "resources" << 0u << 0775u << true;
    QTest::newRow("anyone may write, sticky") << "resources" << 0u << 01777u << true;
    // The outer folder is root's own, so the check has to reach each level of a payload path and
    // not just the first.
    QTest::newRow("another user's folder deeper") << "resources/icons" << 4242u << 0755u << true;
    // The control row: a folder that is merely there already is no reason to refuse.
    QTest::newRow("root's own") << "resources" << 0u << 0755u << false;
}

// The user who may change resources/ could swap app.asar for their own the
// moment root's copy is in place, and root starts the application next.
void TestQInstlThread::refusesAPayloadFolderOthersCanChange()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses folders of others");
    QFETCH(QString, folder);
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(bool, refused);
    m_payload->addFiles(
        {{"zelto.exe", "program"}, {"resources/app.asar", "application"}, {"resources/icons/a.png", "icon"}});
    QVERIFY(m_payload->pack());
    const QString planted = m_installDir + '/' + folder;
    // Folders above the planted one are created along with it and keep root as owner; only the
    // last gets the row's owner and mode.
    QVERIFY(QDir().mkpath(planted));
    QCOMPARE(::chown(QFile::encodeName(planted).constData(), owner, owner), 0);
    QCOMPARE(::chmod(QFile::encodeName(planted).constData(), mode), 0);

    const Outcome outcome = install(m_payload->source(), m_installDir);

    if (!refused) {
        QCOMPARE(outcome.withoutProgress(), QStringList{"finished"});
        QCOMPARE(readFile(m_installDir + "/resources/app.asar"), QByteArray("application"));
        return;
    }
    QCOMPARE(outcome.withoutProgress(),
             failure(QString("释放后的文件(%1)创建失败: another user owns the folder or others may write to it; as "
                             "root the installer writes only where nobody else can change the files")
                         .arg(folder)));
    // Just the planted folder and its parents: "resources/icons" gives "resources/" and
    // "resources/icons/". Not even zelto.exe was written, though its own place is in order.
    QCOMPARE(treeOf(m_installDir), treeFor({}, {folder}));
}

// The worker tells registration what the payload brought: its font is verified and stays.
void TestQInstlThread::keepsThePayloadsFont()
{
    // The content is plain text and no real font, so any other font put in its place would be
    // noticed below.
    m_payload->addFiles({{"MiSans-Regular.ttf", "payload font"}, {"zelto.exe", "program"}});
    QVERIFY(m_payload->pack());

    QCOMPARE(install(m_payload->source(), m_installDir).withoutProgress(), QStringList{"finished"});

    QCOMPARE(readFile(m_installDir + "/MiSans-Regular.ttf"), QByteArray("payload font"));
}

QTEST_GUILESS_MAIN(TestQInstlThread)
#include "tst_qinstlthread.moc"
