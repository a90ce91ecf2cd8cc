// What a directory handle promises on every system: a link or reparse
// point in the way is refused, also one swapped in meanwhile; new files are
// new; a file is replaced whole. Links are made the system's own way.
#include "platform/directoryhandle.h"

#include "directoryhandlefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using Platform::DirectoryHandle;
using Platform::EntryKind;
using Platform::FileError;
using Platform::FileMode;

// The _data functions store these enums in QVariant columns and QFETCH takes them out again, which
// needs them declared as metatypes.
Q_DECLARE_METATYPE(Plant)
Q_DECLARE_METATYPE(Platform::FileError)

class TestDirectoryHandle : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees
    // what another one planted.
    void init();

    void openRefusesForeignLinks();
    void handleKeepsItsDirectoryWhenThePathIsSwapped();
    void makeDirectory_data();
    void makeDirectory();
    void createFileNeverReusesAName();
    void openForReading_data();
    void openForReading();
    void mayReplace_data();
    void mayReplace();
    void writeFileReplacesALinkNotItsTarget();
    void removeTreeNeverFollowsLinks();
    void temporaryNamesAreShort();
    void removeTemporaryDirectory_data();
    void removeTemporaryDirectory();
    void lockIsExclusive();
    void failuresSayWhy_data();
    void failuresSayWhy();

private:
    // Puts plant at name inside the work directory; links point outside it.
    void plant(Plant what, const QString &name);
    QString work(const QString &name = QString()) const;
    QString outside(const QString &name) const;

    DirectoryFixture m_dirs;
};

void TestDirectoryHandle::init()
{
    QVERIFY(m_dirs.reset());
}

// A failing QVERIFY2 returns from this helper only. The calling test is marked as failed but runs
// on without the planted entry.
void TestDirectoryHandle::plant(Plant what, const QString &name)
{
    QVERIFY2(m_dirs.plant(what, name), qPrintable(work(name)));
}

QString TestDirectoryHandle::work(const QString &name) const
{
    return m_dirs.work(name);
}

QString TestDirectoryHandle::outside(const QString &name) const
{
    return m_dirs.outside(name);
}

// The link points to a real directory, so its owner is the only ground for refusing it. It is
// tried as the last part of the path and as a part in the middle.
void TestDirectoryHandle::openRefusesForeignLinks()
{
    const QString unavailable = SystemLinks::foreignUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QVERIFY(SystemLinks::makeForeign(outside(QString()), work(QStringLiteral("planted"))));

    QString error;
    QVERIFY(!DirectoryHandle::open(work(QStringLiteral("planted")), &error).isValid());
    QCOMPARE(error, Platform::errorText(FileError::LinkInTheWay));
    // Following the link here would make the directory "new" in the outside folder, which the next
    // check would find.
    QVERIFY(!DirectoryHandle::create(work(QStringLiteral("planted/new")), FileMode::Executable, &error).isValid());
    QVERIFY(!QFileInfo::exists(outside(QStringLiteral("new"))));
}

// The handle must stay with the directory it created, not with the path. The directory is moved
// away and a link to the outside folder takes its old name, so a handle that looked the path up
// again would write outside.
void TestDirectoryHandle::handleKeepsItsDirectoryWhenThePathIsSwapped()
{
    const QString unseen = SystemLinks::movedFolderUnseen();
    if (!unseen.isEmpty())
        QSKIP(qPrintable(unseen));
    const DirectoryHandle handle = DirectoryHandle::create(work(QStringLiteral("staging")));
    QVERIFY(handle.isValid());
    QVERIFY(QDir().rename(work(QStringLiteral("staging")), work(QStringLiteral("moved"))));
    plant(Plant::LinkToDirectory, QStringLiteral("staging"));

    QFile file;
    QVERIFY(handle.createFile(QStringLiteral("payload"), FileMode::Regular, &file));
    file.write("data");
    // Closing flushes the buffer of QFile; before that, contentOf could find the file still empty.
    file.close();
    QCOMPARE(contentOf(work(QStringLiteral("moved/payload"))), QByteArray("data"));
    QVERIFY(!QFileInfo::exists(outside(QStringLiteral("payload"))));
}

void TestDirectoryHandle::makeDirectory_data()
{
    QTest::addColumn<Plant>("existing");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    // A name that is free and a directory already there both give a usable handle, so a caller
    // need not check first.
    QTest::newRow("missing") << Plant::Nothing << true << QString();
    QTest::newRow("directory") << Plant::Directory << true << QString();
    QTest::newRow("link to a directory") << Plant::LinkToDirectory << false
                                         << Platform::errorText(FileError::LinkInTheWay);
    QTest::newRow("file") << Plant::File << false << Platform::errorText(FileError::NotDirectory);
    if (SystemLinks::hasFifos())
        QTest::newRow("fifo") << Plant::Fifo << false << Platform::errorText(FileError::NotDirectory);
}

void TestDirectoryHandle::makeDirectory()
{
    QFETCH(Plant, existing);
    QFETCH(bool, opens);
    QFETCH(QString, reason);
    // For the "missing" row this plants nothing and still succeeds.
    plant(existing, QStringLiteral("folder"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QString error;
    const DirectoryHandle folder = root.makeDirectory(QStringLiteral("folder"), FileMode::Executable, &error);
    QCOMPARE(folder.isValid(), opens);
    // Without a valid handle there is nothing to create a file in, so a refused row ends once its
    // reason is checked.
    if (!opens) {
        QCOMPARE(error, reason);
        return;
    }
    QFile file;
    QVERIFY(folder.createFile(QStringLiteral("inside"), FileMode::Regular, &file));
    QVERIFY(QFileInfo::exists(work(QStringLiteral("folder/inside"))));
    // A file that went through a link would be listed here beside the victim.
    QCOMPARE(QDir(outside(QString())).entryList(QDir::Files), QStringList{QStringLiteral("victim")});
}

void TestDirectoryHandle::createFileNeverReusesAName()
{
    // The link leads to an existing file. Creating must stop at the name itself and report Exists,
    // neither opening nor truncating the victim.
    plant(Plant::LinkToFile, QStringLiteral("link"));
    const DirectoryHandle root = DirectoryHandle::open(work());
    QFile file;
    QString error;
    QVERIFY(!root.createFile(QStringLiteral("link"), FileMode::Regular, &file, &error));
    QCOMPARE(error, Platform::errorText(FileError::Exists));
    // A name holding a slash is refused too, so a new file cannot be put below the handle's
    // directory by its name.
    QVERIFY(!root.createFile(QStringLiteral("a/b"), FileMode::Regular, &file, &error));
    QCOMPARE(contentOf(outside(QStringLiteral("victim"))), QByteArray("victim"));
}

void TestDirectoryHandle::openForReading_data()
{
    QTest::addColumn<Plant>("existing");
    QTest::addColumn<bool>("opens");

    QTest::newRow("file") << Plant::File << true;
    QTest::newRow("read-only file") << Plant::ReadOnlyFile << true;
    QTest::newRow("link to a file") << Plant::LinkToFile << false;
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a handle that
    // did so would hang the test.
    if (SystemLinks::hasFifos())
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
    // The error text is empty exactly when the call succeeds, so a caller may test either one.
    QCOMPARE(error.isEmpty(), opens);
    if (opens)
        QCOMPARE(file.readAll(), QByteArray("old"));
}

void TestDirectoryHandle::mayReplace_data()
{
    // An empty reason means that the entry may be replaced; the test derives both expected results
    // from it.
    QTest::addColumn<Plant>("existing");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << Plant::Nothing << QString();
    QTest::newRow("writable file") << Plant::File << QString();
    // A link counts as replaceable because the link itself gives way, not the file it leads to.
    QTest::newRow("link") << Plant::LinkToFile << QString();
    // On POSIX a rename replaces a read-only file if the directory is writable, so this refusal
    // does not come from the system by itself.
    QTest::newRow("read-only file") << Plant::ReadOnlyFile << Platform::errorText(FileError::AccessDenied);
    QTest::newRow("directory") << Plant::Directory << Platform::errorText(FileError::IsDirectory);
    if (SystemLinks::hasFifos())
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
    // The write has to agree with the answer of mayReplace in every row. In the "missing" row it
    // also makes the one name that is counted next.
    QCOMPARE(root.writeFile(QStringLiteral("name"), "new", FileMode::Regular), reason.isEmpty());
    // One name, and no temporary left beside it.
    QCOMPARE(root.entryNames().size(), 1);
}

void TestDirectoryHandle::writeFileReplacesALinkNotItsTarget()
{
    plant(Plant::LinkToFile, QStringLiteral("user.ini"));
    const DirectoryHandle root = DirectoryHandle::open(work());
    QVERIFY(root.writeFile(QStringLiteral("user.ini"), "new", FileMode::Regular));

    // The kind turns from link to plain file, which shows that the name was replaced and not
    // written through.
    QCOMPARE(root.info(QStringLiteral("user.ini")).kind, EntryKind::File);
    QCOMPARE(contentOf(work(QStringLiteral("user.ini"))), QByteArray("new"));
    QCOMPARE(contentOf(outside(QStringLiteral("victim"))), QByteArray("victim"));
    QCOMPARE(root.entryNames(), QStringList{QStringLiteral("user.ini")});
}

// Links lie at two depths inside the tree and one stands beside it. Those inside are removed as
// entries of their own, while a link given as the tree itself is refused.
void TestDirectoryHandle::removeTreeNeverFollowsLinks()
{
    const QString unseen = SystemLinks::folderLinkRemovalUnseen();
    if (!unseen.isEmpty())
        QSKIP(qPrintable(unseen));
    QVERIFY(QDir().mkpath(work(QStringLiteral("tree/sub/deeper"))));
    QVERIFY(writeContent(work(QStringLiteral("tree/sub/file")), "x"));
    plant(Plant::LinkToDirectory, QStringLiteral("tree/sub/out"));
    plant(Plant::LinkToFile, QStringLiteral("tree/victim"));
    if (SystemLinks::hasFifos())
        plant(Plant::Fifo, QStringLiteral("tree/fifo"));
    plant(Plant::LinkToDirectory, QStringLiteral("link"));
    const DirectoryHandle root = DirectoryHandle::open(work());

    QString error;
    QVERIFY(!root.removeTree(QStringLiteral("link"), &error));
    QCOMPARE(error, Platform::errorText(FileError::LinkInTheWay));
    QVERIFY2(root.removeTree(QStringLiteral("tree"), &error), qPrintable(error));
    // The tree is already gone, and removing a missing one counts as success, so a clean-up can be
    // repeated.
    QVERIFY(root.removeTree(QStringLiteral("tree")));
    QCOMPARE(root.info(QStringLiteral("tree")).kind, EntryKind::Missing);
    // The victim is the target of one link and lies in the folder that the others lead to, so
    // following any of them would have cost it.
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
    // The prefix has 8 characters, which leaves 6 to tell the names apart.
    QCOMPARE(first.size(), 14);
    // Common filesystems allow 255 bytes in a name. A temporary name made of the 8 characters of
    // the prefix and this final name would need 258, so it must not be built from the final name.
    // The file is still open in a during the rename.
    QVERIFY(root.rename(first, root, QString(250, QLatin1Char('n'))));

    QString staging;
    const DirectoryHandle directory = root.createTemporaryDirectory(&staging);
    QVERIFY(directory.isValid());
    QVERIFY(staging.startsWith(QLatin1String(".tarvik-")));
}

void TestDirectoryHandle::removeTemporaryDirectory_data()
{
    QTest::addColumn<QString>("inside"); // a file, below private folders made for it
    QTest::addColumn<bool>("removed");

    QTest::newRow("a file") << "a" << true;
    QTest::newRow("a file in a batch's folder") << "0/1" << true;
    // One level of folders below the staging folder is removed with it, a second one is not: with
    // "0/1/2" the folder 1 inside the batch folder 0 stops the removal.
    QTest::newRow("a folder in a batch's folder") << "0/1/2" << false;
}

// What a staging folder holds goes with it; more than that is not the installer's to remove.
void TestDirectoryHandle::removeTemporaryDirectory()
{
    QFETCH(QString, inside);
    QFETCH(bool, removed);
    const DirectoryHandle root = DirectoryHandle::open(work());
    // The name outlives the block, while the handle and the file are closed at its end, before the
    // removal is tried.
    QString name;
    {
        DirectoryHandle folder = root.createTemporaryDirectory(&name);
        QStringList parts = inside.split('/');
        // The last part is the file and the parts before it are folders: "0/1/2" makes 0, then 1
        // inside it, then the file 2.
        const QString file = parts.takeLast();
        for (const QString &part : qAsConst(parts))
            folder = folder.makeDirectory(part, FileMode::Private);
        QFile created;
        QVERIFY(folder.createFile(file, FileMode::Regular, &created));
    }

    QString error;
    QCOMPARE(root.removeTemporaryDirectory(name, &error), removed);
    // A refused removal must leave the file where it was, not stop halfway with the content gone.
    QCOMPARE(QFileInfo::exists(work(name + '/' + inside)), !removed);
    QCOMPARE(QFileInfo::exists(work(name)), !removed);
    if (!removed)
        QCOMPARE(error, Platform::errorText(FileError::NotPermitted));
}

void TestDirectoryHandle::lockIsExclusive()
{
    // Two handles opened separately on one directory show that the lock belongs to the directory
    // and not to the handle that took it.
    const DirectoryHandle first = DirectoryHandle::open(work());
    const DirectoryHandle second = DirectoryHandle::open(work());
    {
        // The lock is held as long as this object lives, here to the end of the block.
        const Platform::DirectoryLock held = first.tryLock();
        QVERIFY(held.isHeld());
        QVERIFY(!second.tryLock().isHeld());
    }
    // It goes with the lock, not with the handle it was taken through.
    QVERIFY(second.tryLock().isHeld());
}

// A caller decides by the reason a failing call returns, never by what the
// system left behind for a later call; the words are that reason's.
void TestDirectoryHandle::failuresSayWhy_data()
{
    QTest::addColumn<Plant>("existing");
    // The name of the call picks the branch in the test. A name other than "open" or
    // "openDirectory" ends up at createFile, so a new call needs a branch of its own.
    QTest::addColumn<QString>("call");
    QTest::addColumn<FileError>("reason");

    QTest::newRow("open: missing") << Plant::Nothing << "open" << FileError::NotFound;
    QTest::newRow("open: a file") << Plant::File << "open" << FileError::NotDirectory;
    QTest::newRow("openDirectory: missing") << Plant::Nothing << "openDirectory" << FileError::NotFound;
    QTest::newRow("openDirectory: a file") << Plant::File << "openDirectory" << FileError::NotDirectory;
    // This link belongs to the user running the test, and openDirectory refuses it all the same:
    // for an entry below a handle the owner makes no difference.
    QTest::newRow("openDirectory: a link") << Plant::LinkToDirectory << "openDirectory" << FileError::LinkInTheWay;
    QTest::newRow("createFile: a file") << Plant::File << "createFile" << FileError::Exists;
    QTest::newRow("createFile: a link") << Plant::LinkToFile << "createFile" << FileError::Exists;
}

void TestDirectoryHandle::failuresSayWhy()
{
    QFETCH(Plant, existing);
    QFETCH(QString, call);
    QFETCH(FileError, reason);
    plant(existing, QStringLiteral("entry"));
    const DirectoryHandle root = DirectoryHandle::open(work());
    const QString name = QStringLiteral("entry");

    QString error;
    Platform::FileReason given;
    QFile file;
    if (call == QLatin1String("open"))
        QVERIFY(!DirectoryHandle::open(work(name), &error, &given).isValid());
    else if (call == QLatin1String("openDirectory"))
        QVERIFY(!root.openDirectory(name, &error, &given).isValid());
    else
        QVERIFY(!root.createFile(name, FileMode::Regular, &file, &error, &given));
    // The reason is optional, so it has to be there before it is dereferenced.
    QVERIFY(given.has_value());
    QCOMPARE(*given, reason);
    QCOMPARE(error, Platform::errorText(reason));
}

QTEST_GUILESS_MAIN(TestDirectoryHandle)
#include "tst_directoryhandle.moc"
