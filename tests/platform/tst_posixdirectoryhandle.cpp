// What a directory handle does with POSIX itself: links trusted from root
// or oneself, modes whatever the umask, owners, and another user's view.
#include "platform/directoryhandle.h"

#include "directoryhandlefixture.h"
#include "ordinaryuser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Platform::DirectoryHandle;
using Platform::EntryKind;
using Platform::FileError;
using Platform::FileMode;

namespace {

// Uses lstat, so a link gives its own mode and not that of its target. The mask drops the file
// type: 0100755 becomes 0755. A failed call gives 0xFFFF, which is above 07777 and so equals no
// real mode.
quint32 modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
}

// Restores the umask a test changed.
class UmaskGuard
{
public:
    // The umask belongs to the whole process. The destructor also restores it when a failing
    // QVERIFY leaves the test early, so later tests are not affected.
    explicit UmaskGuard(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestPosixDirectoryHandle : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void openFollowsOwnLinks();
    void modesIgnoreTheUmask();
    void writeFileGivesMode();
    void stagingIsTheOwnersAlone();
    void asAnOrdinaryUser();

private:
    // Puts plant at name inside the work directory; links point outside it.
    void plant(Plant what, const QString &name);
    QString work(const QString &name = QString()) const;
    QString outside(const QString &name) const;

    DirectoryFixture m_dirs;
};

void TestPosixDirectoryHandle::init()
{
    QVERIFY(m_dirs.reset());
}

void TestPosixDirectoryHandle::plant(Plant what, const QString &name)
{
    QVERIFY2(m_dirs.plant(what, name), qPrintable(work(name)));
}

QString TestPosixDirectoryHandle::work(const QString &name) const
{
    return m_dirs.work(name);
}

QString TestPosixDirectoryHandle::outside(const QString &name) const
{
    return m_dirs.outside(name);
}

// The links are made by the user running the test, which is what lets open() pass through them,
// here in the middle of the path.
void TestPosixDirectoryHandle::openFollowsOwnLinks()
{
    QVERIFY(QDir().mkpath(work(QStringLiteral("real/inner"))));
    // The target is relative to the folder holding the link, not to the current directory of the
    // process.
    QVERIFY(QFile::link(QStringLiteral("real"), work(QStringLiteral("relative"))));
    QVERIFY(QFile::link(work(QStringLiteral("real")), work(QStringLiteral("absolute"))));
    for (const QString &via : {QStringLiteral("relative"), QStringLiteral("absolute")}) {
        QString error;
        const DirectoryHandle handle = DirectoryHandle::open(work(via + QStringLiteral("/inner")), &error);
        QVERIFY2(handle.isValid(), qPrintable(error));
        QCOMPARE(handle.info(QStringLiteral("..")).kind, EntryKind::Directory);
    }
    QVERIFY(!DirectoryHandle::open(QStringLiteral("relative/path")).isValid());
}

void TestPosixDirectoryHandle::modesIgnoreTheUmask()
{
    // This mask would turn 0755 into 0700 and 0644 into 0600. The modes expected below therefore
    // appear only if they are set regardless of it.
    const UmaskGuard umask(077);
    const DirectoryHandle root = DirectoryHandle::open(work());
    // Both a and b are made by this call, and both must get the mode, not just the last one.
    const DirectoryHandle deep = root.makePath(QStringLiteral("a/b"), FileMode::Executable);
    QVERIFY(deep.isValid());
    QFile file;
    // Of 06755 only 0755 may remain: the set-user-ID and set-group-ID bits are dropped. The sticky
    // bit of 01777 goes the same way further down.
    QVERIFY(deep.createFile(QStringLiteral("program"), FileMode::fromUnixBits(06755), &file));
    QVERIFY(root.writeFile(QStringLiteral("text"), "text", FileMode::Regular));
    QVERIFY(root.makeDirectory(QStringLiteral("private"), FileMode::Private).isValid());

    QCOMPARE(modeOf(work(QStringLiteral("a"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("private"))), 0700u);
    QCOMPARE(modeOf(work(QStringLiteral("a/b"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("a/b/program"))), 0755u);
    QCOMPARE(modeOf(work(QStringLiteral("text"))), 0644u);
    QVERIFY(deep.setMode(FileMode::fromUnixBits(01777)));
    QCOMPARE(modeOf(work(QStringLiteral("a/b"))), 0777u);
}

void TestPosixDirectoryHandle::writeFileGivesMode()
{
    const DirectoryHandle root = DirectoryHandle::open(work());
    QVERIFY(root.writeFile(QStringLiteral("entry"), "x", FileMode::Executable));
    const Platform::EntryInfo info = root.info(QStringLiteral("entry"));
    QCOMPARE(info.mode, FileMode::Executable);
    QCOMPARE(info.size, 1);
}

// Root prepares the folders and links, then the checks run as an ordinary user, since the
// permission bits of a file do not stop root from writing.
void TestPosixDirectoryHandle::asAnOrdinaryUser()
{
    const QString reason = OrdinaryUser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    const uid_t nobody = 65534;
    QVERIFY(QDir().mkpath(work(QStringLiteral("real"))));
    QVERIFY(writeContent(work(QStringLiteral("real/read-only")), "old"));
    // The path "/.." leads from the folder of this round up to the temporary directory, which
    // QTemporaryDir opens to its owner alone. Without a new owner there, the user could not reach
    // anything below it.
    for (const char *path : {"/..", "", "/work", "/work/real", "/work/real/read-only"})
        QCOMPARE(::chown(QFile::encodeName(m_dirs.root() + QLatin1String(path)).constData(), nobody, nobody), 0);
    // Even the owner has no write permission now, so AccessDenied comes from the mode and not from
    // the ownership.
    QCOMPARE(::chmod(QFile::encodeName(work(QStringLiteral("real/read-only"))).constData(), 0444), 0);
    // Links to the same folder by root, by the user and by a third account.
    const QList<QPair<QString, uid_t>> links{{"root", 0}, {"own", nobody}, {"foreign", 4242}};
    for (const auto &link : links) {
        QVERIFY(QFile::link(work(QStringLiteral("real")), work(link.first)));
        QCOMPARE(::lchown(QFile::encodeName(work(link.first)).constData(), link.second, link.second), 0);
    }

    // The checks are gathered in one bool that run() passes back, and QVERIFY judges it out here.
    QVERIFY(OrdinaryUser::run([this] {
        QString error;
        const DirectoryHandle viaRoot = DirectoryHandle::open(work(QStringLiteral("root")));
        const bool trusted = viaRoot.isValid() && DirectoryHandle::open(work(QStringLiteral("own"))).isValid();
        // The call fills in error before && goes on to compare it, so the order of the two
        // operands matters.
        const bool refused = !DirectoryHandle::open(work(QStringLiteral("foreign")), &error).isValid()
                             && error == Platform::errorText(FileError::LinkInTheWay);
        const bool readOnly = !viaRoot.mayReplace(QStringLiteral("read-only"), &error)
                              && error == Platform::errorText(FileError::AccessDenied);
        return trusted && refused && readOnly && viaRoot.writeFile(QStringLiteral("new"), "new", FileMode::Regular);
    }));
    // Written through the link of root, the file has to turn up in the real folder.
    QCOMPARE(contentOf(work(QStringLiteral("real/new"))), QByteArray("new"));
}

void TestPosixDirectoryHandle::stagingIsTheOwnersAlone()
{
    // With no mask at all, 0700 can only come from the call itself; a mask of 077 would make even
    // 0777 look private.
    const UmaskGuard umask(0);
    const DirectoryHandle root = DirectoryHandle::open(work());
    QString staging;
    QVERIFY(root.createTemporaryDirectory(&staging).isValid());
    QCOMPARE(modeOf(work(staging)), 0700u);
}

QTEST_GUILESS_MAIN(TestPosixDirectoryHandle)
#include "tst_posixdirectoryhandle.moc"
