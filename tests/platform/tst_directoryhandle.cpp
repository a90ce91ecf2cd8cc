/*
 * Tries Platform::DirectoryHandle on a real file system: opening through links, making folders,
 * creating, replacing and removing entries, permission bits, temporary names and the lock. init
 * rebuilds two folders under the shared m_root: work, where plant puts things in the way, and
 * outside, where the planted links lead. A typical test plants something, opens a handle on work,
 * tries an operation and then checks its result and error text. Many also check that nothing under
 * outside has changed, which shows that no link was followed.
 */
#include "platform/directoryhandle.h"

#include "ordinaryuser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Platform::DirectoryHandle;
using Platform::EntryKind;
using Platform::FileError;
using Platform::FileMode;

namespace {

// The kind of thing a test plants at a name.
enum class Plant { Nothing, File, ReadOnlyFile, Directory, LinkToFile, LinkToDirectory, Fifo };

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// lstat reports on a link itself and not on its target. The mask keeps the permission bits with
// setuid, setgid and sticky, at most 07777, so 0xFFFF cannot be a real mode and stands for
// failure.
quint32 modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
}

// Restores the umask a test changed.
class UmaskGuard
{
public:
    // The umask belongs to the whole process, and reading it means setting it. The destructor puts
    // it back even when a failed check leaves the test early.
    explicit UmaskGuard(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

// Lets Plant be a column type in the data tables. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Plant)

class TestDirectoryHandle : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void openFollowsOwnLinks();
    void openRefusesForeignLinks();
    void handleKeepsItsDirectoryWhenThePathIsSwapped();
    void makeDirectory_data();
    void makeDirectory();
    void modesIgnoreTheUmask();
    void createFileNeverReusesAName();
    void openForReading_data();
    void openForReading();
    void mayReplace_data();
    void mayReplace();
    void writeFileReplacesALinkNotItsTarget();
    void writeFileGivesModeAndOwner();
    void removeTreeNeverFollowsLinks();
    void temporaryNamesAreShort();
    void lockIsExclusive();
    void asAnOrdinaryUser();

private:
    // Puts plant at name inside the work directory; links point outside it.
    void plant(Plant what, const QString &name);
    // An empty name gives the work directory itself, without a trailing slash.
    QString work(const QString &name = QString()) const;
    QString outside(const QString &name) const;

    // One directory for the whole run; init empties it, so no test sees the entries of another.
    QTemporaryDir m_root;
};

// Qt Test calls this before every test function and again before every row of its data.
void TestDirectoryHandle::init()
{
    QVERIFY(m_root.isValid());
    QDir root(m_root.path());
    // Removes the root directory too; the mkpath calls below bring it back under the same path.
    QVERIFY(root.removeRecursively());
    QVERIFY(QDir().mkpath(work()));
    QVERIFY(QDir().mkpath(outside(QString())));
    QVERIFY(writeContent(outside(QStringLiteral("victim")), "victim"));
}

QString TestDirectoryHandle::work(const QString &name) const
{
    return m_root.path() + QStringLiteral("/work") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
}

QString TestDirectoryHandle::outside(const QString &name) const
{
    return m_root.path() + QStringLiteral("/outside/") + name;
}

// A failed check in here leaves only this function. The calling test goes on, but still counts as
// failed.
void TestDirectoryHandle::plant(Plant what, const QString &name)
{
    const QByteArray path = QFile::encodeName(work(name));
    switch (what) {
    case Plant::Nothing:
        break;
    case Plant::File:
        QVERIFY(writeContent(work(name), "old"));
        break;
    case Plant::ReadOnlyFile:
        QVERIFY(writeContent(work(name), "old"));
        // Set after the content is written, since the bits would stop an ordinary user from
        // opening the file for writing.
        QCOMPARE(::chmod(path.constData(), 0444), 0);
        break;
    case Plant::Directory:
        QVERIFY(QDir().mkdir(work(name)));
        break;
    case Plant::LinkToFile:
        QVERIFY(QFile::link(outside(QStringLiteral("victim")), work(name)));
        break;
    case Plant::LinkToDirectory:
        QVERIFY(QFile::link(outside(QString()), work(name)));
        break;
    case Plant::Fifo:
        // A plain open of a fifo for reading blocks until a writer comes, so code that opens first
        // and looks at the kind later would hang here.
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        break;
    }
}

void TestDirectoryHandle::openFollowsOwnLinks()
{
    QVERIFY(QDir().mkpath(work(QStringLiteral("real/inner"))));
    // A relative target counts from the folder that holds the link, so this one leads to
    // work/real.
    QVERIFY(QFile::link(QStringLiteral("real"), work(QStringLiteral("relative"))));
    QVERIFY(QFile::link(work(QStringLiteral("real")), work(QStringLiteral("absolute"))));
    for (const QString &via : {QStringLiteral("relative"), QStringLiteral("absolute")}) {
        QString error;
        // The link is a middle part of the path here, not its last name.
        const DirectoryHandle handle = DirectoryHandle::open(work(via + QStringLiteral("/inner")), &error);
        QVERIFY2(handle.isValid(), qPrintable(error));
        QCOMPARE(handle.info(QStringLiteral("..")).kind, EntryKind::Directory);
    }
    // Only an absolute path is accepted.
    QVERIFY(!DirectoryHandle::open(QStringLiteral("relative/path")).isValid());
}

void TestDirectoryHandle::openRefusesForeignLinks()
{
    if (::geteuid() != 0)
        QSKIP("giving a link to another owner needs root");
    plant(Plant::LinkToDirectory, QStringLiteral("planted"));
    const QByteArray link = QFile::encodeName(work(QStringLiteral("planted")));
    // lchown changes the owner of the link; chown would follow it and change the outside folder
    // instead.
    QCOMPARE(::lchown(link.constData(), 65534, 65534), 0);

    QString error;
    QVERIFY(!DirectoryHandle::open(work(QStringLiteral("planted")), &error).isValid());
    QCOMPARE(error, Platform::errorText(FileError::LinkInTheWay));
    QVERIFY(!DirectoryHandle::create(work(QStringLiteral("planted/new")), FileMode::Executable, &error).isValid());
    // The refusal has to come before anything is made: a folder called new would otherwise appear
    // behind the link.
    QVERIFY(!QFileInfo::exists(outside(QStringLiteral("new"))));
}

void TestDirectoryHandle::handleKeepsItsDirectoryWhenThePathIsSwapped()
{
    const DirectoryHandle handle = DirectoryHandle::create(work(QStringLiteral("staging")));
    QVERIFY(handle.isValid());
    // The handle stays open while its folder gets another name and a link takes the old one. A
    // handle that kept only the path would now write to outside.
    QVERIFY(QDir().rename(work(QStringLiteral("staging")), work(QStringLiteral("moved"))));
    plant(Plant::LinkToDirectory, QStringLiteral("staging"));

    QFile file;
    QVERIFY(handle.createFile(QStringLiteral("payload"), FileMode::Regular, &file));
    file.write("data");
    // QFile buffers what is written, so the file has to be closed before its content is read by
    // path.
    file.close();
    QCOMPARE(contentOf(work(QStringLiteral("moved/payload"))), QByteArray("data"));
    QVERIFY(!QFileInfo::exists(outside(QStringLiteral("payload"))));
}

void TestDirectoryHandle::makeDirectory_data()
{
    QTest::addColumn<Plant>("existing");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    // An existing folder is as good as a new one, while a link is refused even though it leads to
    // a folder.
    QTest::newRow("missing") << Plant::Nothing << true << QString();
    QTest::newRow("directory") << Plant::Directory << true << QString();
    QTest::newRow("link to a directory") << Plant::LinkToDirectory << false
                                         << Platform::errorText(FileError::LinkInTheWay);
    QTest::newRow("file") << Plant::File << false << Platform::errorText(FileError::NotDirectory);
    QTest::newRow("fifo") << Plant::Fifo << false << Platform::errorText(FileError::NotDirectory);
}

void TestDirectoryHandle::makeDirectory()
{
    QFETCH(Plant, existing);
    QFETCH(bool, opens);
    QFETCH(QString, reason);
    plant(existing, QStringLiteral("folder"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QString error;
    const DirectoryHandle folder = root.makeDirectory(QStringLiteral("folder"), FileMode::Executable, &error);
    QCOMPARE(folder.isValid(), opens);
    if (!opens) {
        QCOMPARE(error, reason);
        return;
    }
    QFile file;
    QVERIFY(folder.createFile(QStringLiteral("inside"), FileMode::Regular, &file));
    QVERIFY(QFileInfo::exists(work(QStringLiteral("folder/inside"))));
    // The new file must not have turned up behind a link, so victim is still alone there.
    QCOMPARE(QDir(outside(QString())).entryList(QDir::Files), QStringList{QStringLiteral("victim")});
}

void TestDirectoryHandle::modesIgnoreTheUmask()
{
    // Under this umask a plain creation would give 0700 instead of 0755 and 0600 instead of 0644,
    // so the modes below come out right only if they are set explicitly.
    const UmaskGuard umask(077);
    const DirectoryHandle root = DirectoryHandle::open(work());
    const DirectoryHandle deep = root.makePath(QStringLiteral("a/b"), FileMode::Executable);
    QVERIFY(deep.isValid());
    QFile file;
    // 06755 asks for setuid and setgid as well. fromUnixBits keeps only the read, write and
    // execute bits, so 0755 is expected, just as 01777 becomes 0777 further down.
    QVERIFY(deep.createFile(QStringLiteral("program"), FileMode::fromUnixBits(06755), &file));
    QVERIFY(root.writeFile(QStringLiteral("text"), "text", FileMode::Regular));

    QCOMPARE(modeOf(work(QStringLiteral("a"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("a/b"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("a/b/program"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("text"))), 0644u);
    QVERIFY(deep.setMode(FileMode::fromUnixBits(01777)));
    QCOMPARE(modeOf(work(QStringLiteral("a/b"))), 0777u);
}

void TestDirectoryHandle::createFileNeverReusesAName()
{
    plant(Plant::LinkToFile, QStringLiteral("link"));
    const DirectoryHandle root = DirectoryHandle::open(work());
    QFile file;
    QString error;
    // A link counts as a name in use, even though its target could be opened for writing.
    QVERIFY(!root.createFile(QStringLiteral("link"), FileMode::Regular, &file, &error));
    QCOMPARE(error, Platform::errorText(FileError::Exists));
    QVERIFY(!root.createFile(QStringLiteral("a/b"), FileMode::Regular, &file, &error));
    // An open through the link would have emptied or changed this file.
    QCOMPARE(contentOf(outside(QStringLiteral("victim"))), QByteArray("victim"));
}

void TestDirectoryHandle::openForReading_data()
{
    QTest::addColumn<Plant>("existing");
    QTest::addColumn<bool>("opens");

    QTest::newRow("file") << Plant::File << true;
    QTest::newRow("read-only file") << Plant::ReadOnlyFile << true;
    QTest::newRow("link to a file") << Plant::LinkToFile << false;
    // Has to fail at once and not wait for a writer.
    QTest::newRow("fifo") << Plant::Fifo << false;
    QTest::newRow("directory") << Plant::Directory << false;
    QTest::newRow("missing") << Plant::Nothing << false;
}

void TestDirectoryHandle::openForReading()
{
    QFETCH(Plant, existing);
    QFETCH(bool, opens);
    plant(existing, QStringLiteral("name"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QFile file;
    QString error;
    QCOMPARE(root.openForReading(QStringLiteral("name"), &file, &error), opens);
    // The error text is set exactly when the call fails.
    QCOMPARE(error.isEmpty(), opens);
    if (opens)
        QCOMPARE(file.readAll(), QByteArray("old"));
}

void TestDirectoryHandle::mayReplace_data()
{
    QTest::addColumn<Plant>("existing");
    // An empty reason means that the name may be replaced.
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << Plant::Nothing << QString();
    QTest::newRow("writable file") << Plant::File << QString();
    // Allowed because the write puts a new file in place of the link and leaves the target alone.
    QTest::newRow("link") << Plant::LinkToFile << QString();
    // Renaming over a file needs write permission on the folder only, so the system itself would
    // permit this. The refusal has to come from the file's own bits.
    QTest::newRow("read-only file") << Plant::ReadOnlyFile << Platform::errorText(FileError::AccessDenied);
    QTest::newRow("directory") << Plant::Directory << Platform::errorText(FileError::IsDirectory);
    QTest::newRow("fifo") << Plant::Fifo << Platform::errorText(FileError::NotPermitted);
}

void TestDirectoryHandle::mayReplace()
{
    QFETCH(Plant, existing);
    QFETCH(QString, reason);
    plant(existing, QStringLiteral("name"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QString error;
    QCOMPARE(root.mayReplace(QStringLiteral("name"), &error), reason.isEmpty());
    QCOMPARE(error, reason);
    // The write has to agree with the answer of mayReplace. It creates the name in the missing
    // row, and a refused row keeps what was planted, so the count below is 1 in both cases.
    QCOMPARE(root.writeFile(QStringLiteral("name"), "new", FileMode::Regular), reason.isEmpty());
    // One name, and no temporary left beside it.
    QCOMPARE(root.entryNames().size(), 1);
}

void TestDirectoryHandle::writeFileReplacesALinkNotItsTarget()
{
    plant(Plant::LinkToFile, QStringLiteral("user.ini"));
    const DirectoryHandle root = DirectoryHandle::open(work());
    QVERIFY(root.writeFile(QStringLiteral("user.ini"), "new", FileMode::Regular));

    // info describes the name itself, so File here means that the link is gone.
    QCOMPARE(root.info(QStringLiteral("user.ini")).kind, EntryKind::File);
    QCOMPARE(contentOf(work(QStringLiteral("user.ini"))), QByteArray("new"));
    QCOMPARE(contentOf(outside(QStringLiteral("victim"))), QByteArray("victim"));
    QCOMPARE(root.entryNames(), QStringList{QStringLiteral("user.ini")});
}

void TestDirectoryHandle::writeFileGivesModeAndOwner()
{
    const DirectoryHandle root = DirectoryHandle::open(work());
    // Only root may give a file away. Anyone else names their own id, and the comparison below
    // holds in both cases.
    const Platform::Ownership owner{::geteuid() == 0 ? 65534u : ::geteuid(), ::getegid()};
    QVERIFY(root.writeFile(QStringLiteral("entry"), "x", FileMode::Executable, nullptr, owner));
    const Platform::EntryInfo info = root.info(QStringLiteral("entry"));
    QCOMPARE(info.mode, FileMode::Executable);
    QCOMPARE(info.ownerId, owner.userId);
    QCOMPARE(info.size, 1);
}

void TestDirectoryHandle::removeTreeNeverFollowsLinks()
{
    QVERIFY(QDir().mkpath(work(QStringLiteral("tree/sub/deeper"))));
    QVERIFY(writeContent(work(QStringLiteral("tree/sub/file")), "x"));
    // Inside the tree, links are deleted as entries, and what they point to stays.
    plant(Plant::LinkToDirectory, QStringLiteral("tree/sub/out"));
    plant(Plant::LinkToFile, QStringLiteral("tree/victim"));
    plant(Plant::Fifo, QStringLiteral("tree/fifo"));
    plant(Plant::LinkToDirectory, QStringLiteral("link"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QString error;
    // A link given as the tree itself is refused and not removed, unlike the links within a tree.
    QVERIFY(!root.removeTree(QStringLiteral("link"), &error));
    QCOMPARE(error, Platform::errorText(FileError::LinkInTheWay));
    QVERIFY2(root.removeTree(QStringLiteral("tree"), &error), qPrintable(error));
    // The second call finds nothing and still succeeds, so a caller need not check first whether
    // the tree exists.
    QVERIFY(root.removeTree(QStringLiteral("tree")));
    QCOMPARE(root.info(QStringLiteral("tree")).kind, EntryKind::Missing);
    QCOMPARE(contentOf(outside(QStringLiteral("victim"))), QByteArray("victim"));
}

void TestDirectoryHandle::temporaryNamesAreShort()
{
    const DirectoryHandle root = DirectoryHandle::open(work());
    QString first;
    QString second;
    QFile a;
    QFile b;
    QVERIFY(root.createTemporary(&first, FileMode::Private, &a));
    QVERIFY(root.createTemporary(&second, FileMode::Private, &b));
    QVERIFY(first != second);
    QVERIFY(first.startsWith(QLatin1String(".tarvik-")));
    // Eight characters of prefix and six more that tell the names apart.
    QCOMPARE(first.size(), 14);
    // Linux file systems commonly allow 255 bytes a name. A temporary name made by adding to this
    // target would not fit, while 14 characters do, however long the target is.
    QVERIFY(root.rename(first, root, QString(250, QLatin1Char('n'))));

    QString staging;
    const DirectoryHandle directory = root.createTemporaryDirectory(&staging);
    QVERIFY(directory.isValid());
    QVERIFY(staging.startsWith(QLatin1String(".tarvik-")));
    // Only the owner may enter a temporary folder.
    QCOMPARE(modeOf(work(staging)), 0700u);
}

void TestDirectoryHandle::lockIsExclusive()
{
    const DirectoryHandle first = DirectoryHandle::open(work());
    // Opened separately on the same folder within one process, so the lock has to belong to the
    // handle: a lock counted per process would let the second one through.
    const DirectoryHandle second = DirectoryHandle::open(work());
    QVERIFY(first.tryLock());
    QVERIFY(!second.tryLock());
}

void TestDirectoryHandle::asAnOrdinaryUser()
{
    const QString reason = OrdinaryUser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    const uid_t nobody = 65534;
    QVERIFY(QDir().mkpath(work(QStringLiteral("real"))));
    QVERIFY(writeContent(work(QStringLiteral("real/read-only")), "old"));
    // The empty string stands for the root directory itself. The user has to own the folders to be
    // able to write the new file in them.
    for (const char *path : {"", "/work", "/work/real", "/work/real/read-only"})
        QCOMPARE(::chown(QFile::encodeName(m_root.path() + QLatin1String(path)).constData(), nobody, nobody), 0);
    // The user owns this file, so a refusal to replace it can only come from its mode.
    QCOMPARE(::chmod(QFile::encodeName(work(QStringLiteral("real/read-only"))).constData(), 0444), 0);
    // Links to the same folder by root, by the user and by a third account.
    const QList<QPair<QString, uid_t>> links{{"root", 0}, {"own", nobody}, {"foreign", 4242}};
    for (const auto &link : links) {
        QVERIFY(QFile::link(work(QStringLiteral("real")), work(link.first)));
        // Again the owner of the link is what matters; chown would change the folder real each
        // time.
        QCOMPARE(::lchown(QFile::encodeName(work(link.first)).constData(), link.second, link.second), 0);
    }

    QVERIFY(OrdinaryUser::run([this] {
        QString error;
        const DirectoryHandle viaRoot = DirectoryHandle::open(work(QStringLiteral("root")));
        // Links made by root or by the user are followed, and the one of a third account is
        // refused though it leads to the same folder.
        const bool trusted = viaRoot.isValid() && DirectoryHandle::open(work(QStringLiteral("own"))).isValid();
        const bool refused = !DirectoryHandle::open(work(QStringLiteral("foreign")), &error).isValid()
                             && error == Platform::errorText(FileError::LinkInTheWay);
        const bool readOnly = !viaRoot.mayReplace(QStringLiteral("read-only"), &error)
                              && error == Platform::errorText(FileError::AccessDenied);
        // The write comes last and runs only if the earlier answers were right. It goes through
        // the handle opened by way of root's link and so lands in real, where the check below
        // finds it.
        return trusted && refused && readOnly && viaRoot.writeFile(QStringLiteral("new"), "new", FileMode::Regular);
    }));
    QCOMPARE(contentOf(work(QStringLiteral("real/new"))), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestDirectoryHandle)
#include "tst_directoryhandle.moc"
