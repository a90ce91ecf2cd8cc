// tarvik-payload make, run as a publisher runs it, on a small tree that has
// the awkward cases: spaces, Chinese, an empty file, an empty directory, a
// hidden file, a symbolic link and a program.
#include "payloadcheck.h"

#include "archive/archivereader.h"
#include "archive/lzma2blocks.h"
#include "archive/sevenzipheader.h"
#include "archive/sevenzipmethod.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

using PayloadCheck::Entry;

namespace {

struct Run
{
    int exitCode = -1;
    QString errors;
    QString output;
};

Run runTool(const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PAYLOAD_TOOL), arguments);
    // A tool stuck on a FIFO is ended, so that its case fails instead of the suite stalling.
    if (!process.waitForFinished(120 * 1000))
        process.kill();
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(process.readAllStandardOutput())};
}

// Creates the missing parent folders first, so a test can name a deep path straight away. Existing
// content is replaced. Empty bytes give an empty file and count as success, since 0 bytes written
// equals a size of 0; a short write gives false.
bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The parent folder must exist already, and a path that is taken makes this fail: mkfifo creates
// neither folders nor replacements.
bool makeFifo(const QString &fileName)
{
    return ::mkfifo(QFile::encodeName(fileName).constData(), 0644) == 0;
}

// A socket's node stays in the tree after the socket is closed.
bool makeSocket(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing null as well, hence >= and not >: a path exactly as long
    // as sun_path would be copied one byte past its end.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    qstrcpy(address.sun_path, path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // It is bind() that creates the node in the file system; listening is not needed. When
    // socket() fails, bind() is skipped and the result is false.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// Qt cannot name a file that is not UTF-8: path is given as bytes.
bool writeRawFile(const QByteArray &path, const QByteArray &bytes)
{
    for (int slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        if (::mkdir(path.left(slash).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

// A directory whose path is just short enough to open, and in it a file whose
// path is not.
struct DeepTree
{
    QString directory;
    QByteArray fileName;
};

DeepTree makeDeepTree(const QString &root)
{
    QString directory = root;
    while (QFile::encodeName(directory).size() < PATH_MAX - 300)
        directory += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    DeepTree tree{directory, QByteArray(250, 'f')};
    if (!QDir().mkpath(directory))
        return {};
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    const int fd = dirFd >= 0 ? ::openat(dirFd, tree.fileName.constData(), O_WRONLY | O_CREAT, 0644) : -1;
    if (fd >= 0)
        ::close(fd);
    if (dirFd >= 0)
        ::close(dirFd);
    return fd >= 0 ? tree : DeepTree();
}

// QTemporaryDir removes by path, which the deep file's is too long for.
void removeDeepFile(const DeepTree &tree)
{
    const int dirFd = ::open(QFile::encodeName(tree.directory).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::unlinkat(dirFd, tree.fileName.constData(), 0);
        ::close(dirFd);
    }
}

int removeBelowRoot(const char *path, const struct stat *, int, FTW *walk)
{
    if (walk->level > 0)
        ::remove(path);
    return 0;
}

// The installer's view of an archive: each file's name, digested as if it
// held contents, under its manifest key.
QJsonObject manifestOf(const QString &archivePath, const QByteArray &contents)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ArchiveReader reader(&file);
    if (reader.open() != ArchiveReader::OpenResult::Opened)
        return {};
    QJsonObject manifest;
    ArchiveEntry entry;
    while (reader.next(&entry) == ArchiveReader::NextResult::Entry) {
        if (entry.type == ArchiveEntry::Type::File)
            manifest.insert(QString(entry.name).replace(QLatin1Char('/'), QLatin1Char('\\')),
                            QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex()));
    }
    return manifest;
}

bool writeManifest(const QString &fileName, const QJsonObject &manifest)
{
    return writeFile(fileName, QJsonDocument(manifest).toJson());
}

// A 7zz that runs action (a shell command) before it packs: the tree changes
// after make has read it and before 7zz does.
QProcessEnvironment sevenZipActingFirst(const QString &binDir, const QString &action)
{
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    const QString wrapper = binDir + QStringLiteral("/7zz");
    if (sevenZip.isEmpty()
        || !writeFile(
            wrapper,
            QStringLiteral("#!/bin/sh\n[ \"$1\" = a ] && { %1; }\nexec '%2' \"$@\"\n").arg(action, sevenZip).toUtf8())
        || !QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), binDir + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    return environment;
}

void addNotUtf8Names()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("stray byte") << QByteArray("x\xff.txt") << "x\\xff.txt";
    QTest::newRow("cut sequence") << QByteArray("y\xc3\xa9\xe2\x82.txt") << "y\u00e9\\xe2\\x82.txt";
    QTest::newRow("overlong slash") << QByteArray("z\xc0\xaf.txt") << "z\\xc0\\xaf.txt";
    QTest::newRow("surrogate") << QByteArray("s\xed\xa0\x80.txt") << "s\\xed\\xa0\\x80.txt";
    QTest::newRow("directory") << QByteArray("d\x80/f.txt") << "d\\x80";
}

// Lower-case hex of 32 digits, the form that manifestDigestsEveryFile demands of the manifest, so
// the two can be compared as text.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The blocks of the main LZMA2 stream behind each BCJ2 coder of the archive.
QVector<QVector<Lzma2Block>> mainStreamBlocks(const QString &archivePath)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const SevenZipHeader header = SevenZipHeader::read(&file);
    QVector<QVector<Lzma2Block>> blocks;
    // One list is added for each BCJ2 coder, and folders without such a coder add none. The length
    // of the result therefore tells how many BCJ2 coders the archive has, which the caller checks
    // before it looks at the blocks.
    for (const SevenZipFolder &folder : header.folders()) {
        for (int coder = 0; coder < folder.coders.size(); ++coder) {
            if (folder.coders.at(coder).method != SevenZipMethod::kBcj2)
                continue;
            // The main stream is the first input of the BCJ2 coder. From there the path goes back
            // to the coder that feeds this input, and from that coder's own first input to the
            // packed bytes in the file.
            const int main = folder.coderFeeding(folder.firstInStream(coder));
            const SevenZipFolder::Packed packed = folder.packed.value(folder.packedIndex(folder.firstInStream(main)));
            if (!file.seek(qint64(packed.offset)))
                return {};
            const QByteArray data = file.read(qint64(packed.size));
            // The scan works on the packed bytes, but is also given the size that the feeding
            // coder unpacks to, not the size of the whole program after BCJ2.
            blocks << findLzma2Blocks(reinterpret_cast<const uchar *>(data.constData()), quint64(data.size()),
                                      folder.unpackSizes.value(folder.firstOutStream(main)));
        }
    }
    return blocks;
}

// An unknown path gives a default Entry instead of an error. A caller that must tell the two apart
// compares the path first, as storedEntry does.
Entry findEntry(const QVector<Entry> &entries, const QString &path)
{
    for (const Entry &entry : entries) {
        if (entry.path == path)
            return entry;
    }
    return {};
}

} // namespace

class TestPayloadTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void manifestDigestsEveryFile_data();
    void manifestDigestsEveryFile();
    void manifestHasNoOtherMembers();
    void manifestTextEscapesBackslashes();
    void storedEntry_data();
    void storedEntry();
    void programsAndTheRestInTwoSolidFolders();
    void largeProgramInIndependentBlocks();
    void staleOutputIsReplaced();
    void badInput_data();
    void badInput();
    void followsOutsideLinksWhenAsked();
    void refusesManifestKeyCollision();
    void digestsWhatWasPacked();
    void refusesNameThatIsNotUtf8_data();
    void refusesNameThatIsNotUtf8();
    void checkRefusesNameThatWasNotUtf8_data();
    void checkRefusesNameThatWasNotUtf8();
    void refusesTreeChangedWhilePacked_data();
    void refusesTreeChangedWhilePacked();
    void missingSevenZip();

private:
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Paths inside the small tree; path() is for its neighbours, such as output folders, which may
    // not lie in the tree.
    QString app(const QString &relative) const { return m_dir.filePath(QStringLiteral("app/") + relative); }

    QTemporaryDir m_dir;
    DeepTree m_deepTree;
    // Filled by initTestCase from the first archive and its manifest, and only read after that.
    QVector<Entry> m_entries;
    QJsonObject m_manifest;
};

void TestPayloadTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QByteArray pak;
    // 40 * 256 = 10240 bytes: the cast wraps i, so all 256 byte values come by 40 times.
    for (int i = 0; i < 40 * 256; ++i)
        pak += char(i);
    QVERIFY(writeFile(app(QStringLiteral("readme.txt")), "hello\r\n"));
    QVERIFY(writeFile(app(QStringLiteral("empty.txt")), QByteArray()));
    QVERIFY(writeFile(app(QStringLiteral("locales/en-US.pak")), pak));
    // Seven bytes in UTF-8, three for each Chinese character and one for the line end;
    // storedEntry_data counts on this size.
    QVERIFY(writeFile(app(QStringLiteral("sub dir/中文 名.txt")), "泽托\n"));
    QVERIFY(writeFile(app(QStringLiteral(".hidden")), "x"));
    QVERIFY(QDir().mkpath(app(QStringLiteral("bin"))));
    // QFile::copy carries the permissions over, so the copy stays executable, as its row in
    // storedEntry_data expects.
    QVERIFY(QFile::copy(QStringLiteral(ZELTO_PROGRAM), app(QStringLiteral("bin/tool.exe"))));
    // The target is relative and is resolved from the link's own folder. It stays inside app, so
    // make accepts it without --follow-outside-links.
    QVERIFY(QFile::link(QStringLiteral("readme.txt"), app(QStringLiteral("link.txt"))));
    QVERIFY(QDir().mkpath(app(QStringLiteral("empty dir"))));

    // The output folder lies beside app, because make refuses one inside the tree it packs.
    const Run run = runTool({QStringLiteral("make"), path(QStringLiteral("app")), path(QStringLiteral("out"))});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    m_entries = PayloadCheck::list(path(QStringLiteral("out/tarvik_resource.7z")));
    m_manifest = PayloadCheck::readManifest(path(QStringLiteral("out/fileMd5.json")));
    // When a check fails here, Qt Test skips the remaining tests, so they need not ask whether the
    // shared data was loaded.
    QVERIFY(!m_entries.isEmpty());
}

void TestPayloadTool::cleanupTestCase()
{
    removeDeepFile(m_deepTree);
    // QTemporaryDir lists no name that is not UTF-8, so it cannot remove one.
    ::nftw(QFile::encodeName(m_dir.path()).constData(), removeBelowRoot, 16, FTW_DEPTH | FTW_PHYS);
}

void TestPayloadTool::manifestDigestsEveryFile_data()
{
    // The member is the manifest's key, with backslashes between folders; the file is the same
    // path on disk, with slashes.
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "readme.txt"
                           << "readme.txt";
    QTest::newRow("empty") << "empty.txt"
                           << "empty.txt";
    QTest::newRow("hidden") << ".hidden"
                            << ".hidden";
    QTest::newRow("in a directory") << "locales\\en-US.pak"
                                    << "locales/en-US.pak";
    QTest::newRow("spaces and Chinese") << "sub dir\\中文 名.txt"
                                        << "sub dir/中文 名.txt";
    QTest::newRow("program") << "bin\\tool.exe"
                             << "bin/tool.exe";
    // The key is the link's name, but the digest is that of the file it points to.
    QTest::newRow("link as its target") << "link.txt"
                                        << "readme.txt";
}

void TestPayloadTool::manifestDigestsEveryFile()
{
    QFETCH(QString, member);
    QFETCH(QString, file);
    // A missing member reads as an empty string, which the length check catches at the latest.
    const QString digest = m_manifest.value(member).toString();
    QCOMPARE(digest, PayloadCheck::md5Hex(app(file)));
    QCOMPARE(digest, digest.toLower());
    QCOMPARE(digest.size(), 32);
}

void TestPayloadTool::manifestHasNoOtherMembers()
{
    QStringList members = m_manifest.keys();
    members.sort();
    // Empty folders get no member, so "empty dir" must not turn up here. The expected names have
    // to be written in sorted order, because the keys are sorted before the comparison.
    QCOMPARE(members, QStringList({".hidden", "bin\\tool.exe", "empty.txt", "link.txt", "locales\\en-US.pak",
                                   "readme.txt", "sub dir\\中文 名.txt"}));
}

void TestPayloadTool::manifestTextEscapesBackslashes()
{
    QFile file(path(QStringLiteral("out/fileMd5.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Looks at the raw text, since a parser would undo the escaping. In the raw string literal the
    // two backslashes are two bytes of the file, which JSON reads as one. The pattern also fixes
    // the single space after the colon.
    QVERIFY(text.contains(R"("locales\\en-US.pak": ")"));
    // In an ordinary literal four backslashes are needed to look for the same two bytes.
    QVERIFY(text.contains("\"sub dir\\\\中文 名.txt\""));
}

void TestPayloadTool::storedEntry_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    // Attributes and method are compared as beginnings only. The attributes stop after the owner's
    // rights, as those of group and others depend on the umask the test runs under. An empty
    // method means that the entry must have none.
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("method");
    QTest::newRow("directory") << "sub dir" << qint64(0) << "D drwx"
                               << "";
    QTest::newRow("empty directory") << "empty dir" << qint64(0) << "D drwx"
                                     << "";
    QTest::newRow("empty file") << "empty.txt" << qint64(0) << "A -rw-"
                                << "";
    QTest::newRow("text") << "sub dir/中文 名.txt" << qint64(7) << "A -rw-"
                          << "LZMA2";
    // The size tells the two ways of storing a link apart: the content of readme.txt has 7 bytes,
    // while the link's text "readme.txt" would have 10.
    QTest::newRow("link stored as its target") << "link.txt" << qint64(7) << "A -rw-"
                                               << "LZMA2";
    // The space after BCJ2 asks for at least one more coder behind it in the method string.
    QTest::newRow("program") << "bin/tool.exe" << QFileInfo(ZELTO_PROGRAM).size() << "A -rwx"
                             << "BCJ2 ";
}

void TestPayloadTool::storedEntry()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QString, attributes);
    QFETCH(QString, method);
    const Entry entry = findEntry(m_entries, path);
    // Compared first, so that an entry missing from the archive is reported as such and not as a
    // wrong size.
    QCOMPARE(entry.path, path);
    QCOMPARE(entry.size, size);
    QVERIFY2(entry.attributes.startsWith(attributes), qPrintable(entry.attributes));
    QVERIFY2(method.isEmpty() ? entry.method.isEmpty() : entry.method.startsWith(method), qPrintable(entry.method));
}

void TestPayloadTool::programsAndTheRestInTwoSolidFolders()
{
    QMap<QString, QStringList> folders;
    for (const Entry &entry : m_entries) {
        // Folders and empty files have no packed data and so belong to no block; counted in, they
        // would add a group with an empty name.
        if (!entry.block.isEmpty())
            folders[entry.block] << entry.path;
    }
    QCOMPARE(folders.size(), 2);
    // The block is looked up through the program, so the test does not depend on which of the two
    // folders comes first in the archive.
    const QString programFolder = findEntry(m_entries, QStringLiteral("bin/tool.exe")).block;
    QCOMPARE(folders.value(programFolder), QStringList(QStringLiteral("bin/tool.exe")));
    folders.remove(programFolder);
    // Of the seven files in the manifest, the empty one has no block and the program has its own,
    // which leaves five.
    QCOMPARE(folders.first().size(), 5); // readme, link, pak, Chinese name, hidden
}

// A program larger than a folder's share would be decoded by one core while
// the others wait: its main stream is cut into blocks the installer decodes
// at once. The small tree's program is not.
void TestPayloadTool::largeProgramInIndependentBlocks()
{
    QByteArray program;
    for (const char *library : {"libQt5Widgets.so.5", "libQt5Gui.so.5", "libQt5Core.so.5"}) {
        QFile file(QStringLiteral("/usr/lib/x86_64-linux-gnu/") + QLatin1String(library));
        QVERIFY(file.open(QIODevice::ReadOnly));
        program += file.readAll();
    }
    // Two blocks of 8 MiB would be enough for 16 MiB, so the program has to be larger to get a
    // third: a stream of 18 MiB is cut into 8 + 8 + 2.
    QVERIFY(program.size() > 16 * 1024 * 1024);
    QVERIFY(writeFile(path(QStringLiteral("large/bin/app.so")), program));
    QVERIFY(writeFile(path(QStringLiteral("large/readme.txt")), "hello"));
    const Run run = runTool({QStringLiteral("make"), path(QStringLiteral("large")), path(QStringLiteral("large-out"))});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    const QVector<QVector<Lzma2Block>> large = mainStreamBlocks(path(QStringLiteral("large-out/tarvik_resource.7z")));
    // Must come before first(), which may not be called on an empty list; an archive that cannot
    // be opened or has no BCJ2 coder ends the test here.
    QCOMPARE(large.size(), 1);
    // 8 MiB blocks at the least: 3 of them.
    QCOMPARE(large.first().size(), 3);
    // The counterpart: the small program, packed in initTestCase, must stay in one block.
    const QVector<QVector<Lzma2Block>> small = mainStreamBlocks(path(QStringLiteral("out/tarvik_resource.7z")));
    QCOMPARE(small.size(), 1);
    QCOMPARE(small.first().size(), 1);
    // Has the tool compare the archive with its manifest, so cutting into blocks must not have
    // harmed the content.
    const Run check = runTool({QStringLiteral("check"), path(QStringLiteral("large-out/tarvik_resource.7z")),
                               path(QStringLiteral("large-out/fileMd5.json"))});
    QVERIFY2(check.exitCode == 0, qPrintable(check.errors));
}

void TestPayloadTool::staleOutputIsReplaced()
{
    // Packs a different tree into the folder first. The add command of 7zz updates an archive that
    // is already there, so without a replacement old.txt would remain beside the files of app.
    QVERIFY(writeFile(path(QStringLiteral("old/old.txt")), "old"));
    const QStringList oldRun = {QStringLiteral("make"), path(QStringLiteral("old")), path(QStringLiteral("again"))};
    QCOMPARE(runTool(oldRun).exitCode, 0);
    QCOMPARE(runTool({QStringLiteral("make"), path(QStringLiteral("app")), path(QStringLiteral("again"))}).exitCode, 0);

    QFile archive(path(QStringLiteral("again/tarvik_resource.7z")));
    QFile first(path(QStringLiteral("out/tarvik_resource.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly) && first.open(QIODevice::ReadOnly));
    // Shows two things at once: nothing of the old archive is left, and a second run over an
    // unchanged tree is repeatable down to the byte.
    QVERIFY2(archive.readAll() == first.readAll(), "the same tree packs to the same bytes");
    QCOMPARE(PayloadCheck::readManifest(path(QStringLiteral("again/fileMd5.json"))), m_manifest);
    // The folder must hold just the two results, with no other visible file left behind. entryList
    // sorts by name, hence the order of the expected list.
    QCOMPARE(QDir(path(QStringLiteral("again"))).entryList(QDir::Files),
             QStringList({"fileMd5.json", "tarvik_resource.7z"}));
}

void TestPayloadTool::badInput_data()
{
    QVERIFY(writeFile(path(QStringLiteral("a file")), "x"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("void"))));
    QVERIFY(writeFile(path(QStringLiteral("broken/ok.txt")), "x"));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), path(QStringLiteral("broken/dangling"))));
    QVERIFY(writeFile(path(QStringLiteral("fifo/ok.txt")), "x"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("fifo/sub"))));
    QVERIFY(makeFifo(path(QStringLiteral("fifo/sub/pipe"))));
    QVERIFY(writeFile(path(QStringLiteral("socket/ok.txt")), "x"));
    QVERIFY(makeSocket(path(QStringLiteral("socket/s"))));
    QVERIFY(writeFile(path(QStringLiteral("device/ok.txt")), "x"));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("device/zero"))));
    QVERIFY(writeFile(path(QStringLiteral("elsewhere/lib.txt")), "shared"));
    QVERIFY(writeFile(path(QStringLiteral("out-folder/ok.txt")), "x"));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("out-folder/shared"))));
    QVERIFY(writeFile(path(QStringLiteral("out-file/ok.txt")), "x"));
    QVERIFY(QFile::link(QStringLiteral("../elsewhere/lib.txt"), path(QStringLiteral("out-file/lib.txt"))));
    QVERIFY(writeFile(path(QStringLiteral("out-parent/ok.txt")), "x"));
    QVERIFY(QFile::link(QStringLiteral(".."), path(QStringLiteral("out-parent/up"))));
    QVERIFY(writeFile(path(QStringLiteral("pipes/ok.txt")), "x"));
    QVERIFY(makeFifo(path(QStringLiteral("pipes/pipe"))));
    QVERIFY(writeFile(path(QStringLiteral("out-fifo/ok.txt")), "x"));
    QVERIFY(QFile::link(path(QStringLiteral("pipes")), path(QStringLiteral("out-fifo/pipes"))));
    m_deepTree = makeDeepTree(path(QStringLiteral("deep")));
    QVERIFY(!m_deepTree.directory.isEmpty());
    const QString make = QStringLiteral("make");
    const QString follow = QStringLiteral("--follow-outside-links");
    const QString appDir = path(QStringLiteral("app"));
    const QString unused = path(QStringLiteral("unused"));

    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no arguments") << QStringList() << 2
                                  << "usage: tarvik-payload make [--follow-outside-links] APPDIR OUTDIR";
    QTest::newRow("unknown option") << QStringList({make, "--follow", appDir, unused}) << 2 << "usage:";
    QTest::newRow("unknown command") << QStringList({"pack", appDir, unused}) << 2 << "usage:";
    QTest::newRow("APPDIR missing") << QStringList({make, path("missing"), unused}) << 1
                                    << QString("application directory not found: " + path("missing"));
    QTest::newRow("APPDIR is a file") << QStringList({make, path("a file"), unused}) << 1 << "not a directory";
    QTest::newRow("APPDIR empty") << QStringList({make, path("void"), unused}) << 1 << "application directory is empty";
    QTest::newRow("broken link") << QStringList({make, path("broken"), unused}) << 1
                                 << QString("broken symbolic link: " + path("broken/dangling"));
    QTest::newRow("FIFO") << QStringList({make, path("fifo"), unused}) << 1
                          << QString("special file (FIFO, socket or device): " + path("fifo/sub/pipe"));
    QTest::newRow("socket") << QStringList({make, path("socket"), unused}) << 1
                            << QString("special file (FIFO, socket or device): " + path("socket/s"));
    QTest::newRow("link to a device") << QStringList({make, path("device"), unused}) << 1
                                      << QString("special file (FIFO, socket or device): " + path("device/zero"));
    QTest::newRow("FIFO behind a followed link")
        << QStringList({make, follow, path("out-fifo"), unused}) << 1
        << QString("special file (FIFO, socket or device): " + path("out-fifo/pipes/pipe"));
    const QString outside = QStringLiteral("symbolic link leads outside the application directory: ");
    QTest::newRow("link to a folder outside")
        << QStringList({make, path("out-folder"), unused}) << 1
        << QString(outside + path("out-folder/shared") + " -> " + path("elsewhere"));
    QTest::newRow("link to a file outside")
        << QStringList({make, path("out-file"), unused}) << 1 << QString(outside + path("out-file/lib.txt"));
    QTest::newRow("link to the parent") << QStringList({make, path("out-parent"), unused}) << 1
                                        << QString(outside + path("out-parent/up"));
    QTest::newRow("path too long") << QStringList({make, path("deep"), unused}) << 1
                                   << QString("path too long: the tree is too deep for this system (%1 bytes, at "
                                              "most %2): %3/%4")
                                          .arg(QFile::encodeName(m_deepTree.directory).size() + 251)
                                          .arg(PATH_MAX - 1)
                                          .arg(m_deepTree.directory, QString::fromLatin1(m_deepTree.fileName));
    QTest::newRow("OUTDIR below a file") << QStringList({make, appDir, path("a file/out")}) << 1
                                         << "cannot create output directory";
    QTest::newRow("OUTDIR inside APPDIR")
        << QStringList({make, appDir, app("out")}) << 1 << "lies inside the application directory";
}

void TestPayloadTool::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    // OUTDIR is the last argument. Without arguments the index is 0 - 1 = -1, which is out of
    // range, so value() falls back to the unused folder.
    QVERIFY2(!QFileInfo::exists(arguments.value(arguments.size() - 1, path(QStringLiteral("unused")))),
             "nothing is created");
}

void TestPayloadTool::followsOutsideLinksWhenAsked()
{
    QVERIFY(writeFile(path(QStringLiteral("linked/ok.txt")), "ok"));
    QVERIFY(writeFile(path(QStringLiteral("linked/sub/x.txt")), "inner"));
    QVERIFY(writeFile(path(QStringLiteral("library/lib.txt")), "shared"));
    // One link stays inside the tree and the next one leaves it, so that both kinds pass through
    // the same run.
    QVERIFY(QFile::link(QStringLiteral("sub"), path(QStringLiteral("linked/inner"))));
    QVERIFY(QFile::link(path(QStringLiteral("library")), path(QStringLiteral("linked/shared"))));

    const Run run = runTool({QStringLiteral("make"), QStringLiteral("--follow-outside-links"),
                             path(QStringLiteral("linked")), path(QStringLiteral("linked-out"))});

    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QJsonObject manifest = PayloadCheck::readManifest(path(QStringLiteral("linked-out/fileMd5.json")));
    QCOMPARE(manifest.value("shared\\lib.txt").toString(), md5Of("shared"));
    QCOMPARE(manifest.value("inner\\x.txt").toString(), md5Of("inner"));
    QCOMPARE(manifest.value("sub\\x.txt").toString(), md5Of("inner"));
    // ok.txt, sub\x.txt, inner\x.txt and shared\lib.txt. A linked folder is entered like a real
    // one, so x.txt is listed under both of its names and the links themselves get no member.
    QCOMPARE(manifest.size(), 4);
}

void TestPayloadTool::refusesManifestKeyCollision()
{
    // Two files on Linux, one member "a\b" for the installer.
    QVERIFY(writeFile(path(QStringLiteral("twins/a\\b")), "one"));
    // Here a is a folder, while the first file has the backslash in its name, which Linux allows.
    // Turning the slash into a backslash makes both keys a\b, and one digest would overwrite the
    // other.
    QVERIFY(writeFile(path(QStringLiteral("twins/a/b")), "two"));

    const Run run = runTool({QStringLiteral("make"), path(QStringLiteral("twins")), path(QStringLiteral("twins-out"))});

    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("a/b and a\\b get the same manifest key \"a\\b\"")),
             qPrintable(run.errors));
    // A refused tree must leave neither of the two results, not even an archive without its
    // manifest.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("twins-out/tarvik_resource.7z"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("twins-out/fileMd5.json"))));
}

void TestPayloadTool::digestsWhatWasPacked()
{
    // A 7zz that packs, then changes a file, as a program still writing its log would.
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    // Looked up before PATH is changed. The wrapper calls the real program by this full path; by
    // its bare name it would find itself.
    QVERIFY(!sevenZip.isEmpty());
    const QString changing = path(QStringLiteral("changing/log.txt"));
    QVERIFY(writeFile(changing, "as packed"));
    QVERIFY(writeFile(path(QStringLiteral("changing/ok.txt")), "ok"));
    const QString wrapper = path(QStringLiteral("changing-bin/7zz"));
    // Passes all arguments on and gives back the exit code of a failed run. Only the add command,
    // a, is followed by the change to the file. The last exit 0 is needed because the test before
    // it is false for other commands and would make them look failed. arg() fills both places in
    // one pass, so a percent sign in a path is left alone.
    QVERIFY(writeFile(wrapper, QStringLiteral("#!/bin/sh\n'%1' \"$@\" || exit $?\n"
                                              "[ \"$1\" = a ] && printf 'written later' > '%2'\nexit 0\n")
                                   .arg(sevenZip, changing)
                                   .toUtf8()));
    // writeFile does not make the script executable, and the search through PATH passes over files
    // that are not.
    QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The wrapper's folder goes first so that it is found before the real 7zz; the old PATH stays
    // behind it for other programs.
    environment.insert(QStringLiteral("PATH"), path(QStringLiteral("changing-bin")) + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")));

    const Run run = runTool(
        {QStringLiteral("make"), path(QStringLiteral("changing")), path(QStringLiteral("changing-out"))}, environment);

    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // By now the file on disk says "written later". A digest of "as packed" can therefore not come
    // from reading the tree after 7zz has run.
    QCOMPARE(PayloadCheck::readManifest(path(QStringLiteral("changing-out/fileMd5.json"))).value("log.txt").toString(),
             md5Of("as packed"));
    // Archive and manifest must agree with each other, although the tree no longer matches either
    // of them.
    const Run check = runTool({QStringLiteral("check"), path(QStringLiteral("changing-out/tarvik_resource.7z")),
                               path(QStringLiteral("changing-out/fileMd5.json"))});
    QCOMPARE(check.exitCode, 0);
}

void TestPayloadTool::refusesNameThatIsNotUtf8_data()
{
    addNotUtf8Names();
}

// 7zz would store the name's stray bytes as characters the installer writes
// out as they are: the file would be installed under another name.
void TestPayloadTool::refusesNameThatIsNotUtf8()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const QString tree = path(QStringLiteral("not-utf8/") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(writeFile(tree + QStringLiteral("/ok.txt"), "ok"));
    QVERIFY(writeRawFile(QFile::encodeName(tree) + '/' + name, "hi"));
    const QString out = tree + QStringLiteral("-out");

    const Run run = runTool({QStringLiteral("make"), tree, out});

    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("name is not valid UTF-8: ") + tree + QLatin1Char('/') + shown),
             qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(out));
}

void TestPayloadTool::checkRefusesNameThatWasNotUtf8_data()
{
    addNotUtf8Names();
}

// A payload packed by 7zz alone, with a manifest that fits it.
void TestPayloadTool::checkRefusesNameThatWasNotUtf8()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const QString tree = path(QStringLiteral("not-utf8-check/") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(writeRawFile(QFile::encodeName(tree) + "/files/" + name, "hi"));
    const QString archive = tree + QStringLiteral("/payload.7z");
    QVERIFY(PayloadCheck::sevenZip(
        {QStringLiteral("a"), QStringLiteral("-sccUTF-8"), archive, tree + QStringLiteral("/files/*")}));
    const QString manifest = tree + QStringLiteral("/fileMd5.json");
    QVERIFY(writeManifest(manifest, manifestOf(archive, "hi")));

    const Run run = runTool({QStringLiteral("check"), archive, manifest});

    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("refused: the name ") + shown + QStringLiteral(" was not valid UTF-8")),
             qPrintable(run.output));
}

void TestPayloadTool::refusesTreeChangedWhilePacked_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("truncated") << "truncate -s 1024 big.bin"
                               << "/big.bin changed while it was packed";
    QTest::newRow("same size, other bytes") << "printf XY | dd of=small.txt conv=notrunc status=none"
                                            << "/small.txt changed while it was packed";
    QTest::newRow("grown") << "printf more >> small.txt"
                           << "/small.txt changed while it was packed";
    QTest::newRow("removed") << "rm small.txt"
                             << "/small.txt disappeared while it was packed";
    QTest::newRow("added") << "printf new > new.txt"
                           << "/new.txt appeared while the tree was packed";
}

// Whatever 7zz makes of a file that changes under it, the archive would hold
// something the tree held at no time, or miss a file.
void TestPayloadTool::refusesTreeChangedWhilePacked()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    const QString tree = path(QStringLiteral("changed/") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(writeFile(tree + QStringLiteral("/big.bin"), QByteArray(2 * 1024 * 1024, 'b')));
    QVERIFY(writeFile(tree + QStringLiteral("/small.txt"), "small"));
    QVERIFY(writeFile(tree + QStringLiteral("/ok.txt"), "ok"));
    const QString binDir = tree + QStringLiteral("-bin");
    const QProcessEnvironment environment =
        sevenZipActingFirst(binDir, QStringLiteral("(cd '%1' && %2)").arg(tree, action));
    QVERIFY(!environment.isEmpty());
    const QString out = tree + QStringLiteral("-out");

    const Run run = runTool({QStringLiteral("make"), tree, out}, environment);

    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(tree + message), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("pack again when nothing writes to the application directory")),
             qPrintable(run.errors));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

void TestPayloadTool::missingSevenZip()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The only folder to search is the empty one from badInput_data. When this test is run alone
    // the folder does not exist, and 7zz is not found there either.
    environment.insert(QStringLiteral("PATH"), path(QStringLiteral("void")));
    const Run run =
        runTool({QStringLiteral("make"), path(QStringLiteral("app")), path(QStringLiteral("no7z"))}, environment);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("7zz not found")), qPrintable(run.errors));
    // The run has to stop without leaving an archive.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("no7z/tarvik_resource.7z"))));
}

QTEST_GUILESS_MAIN(TestPayloadTool)
#include "tst_payloadtool.moc"
