/*
 * Exercises the file-backed registry through RegistryKey: value types, removal, the two views,
 * file modes, error texts and the lock between writers. A fresh isolated environment is set up
 * before each test and each data row, so no stored value carries over. Tests mostly write through
 * one key object and read through another, which makes the stored state count and not the object's
 * own. The two failure tests build a row's obstacle on disk first, then write and compare the
 * key's errorString with the row's reason.
 */
#include "platform/registry.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

const QString kKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Zelto");

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void valuesKeepTheirType_data();
    void valuesKeepTheirType();
    void removeTakesSubkeysAndKeepsSiblings();
    void viewsAreSeparate();
    void storageFollowsEnvironment();
    void readableByAllUnderAnyUmask();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void writersTakeTurns_data();
    void writersTakeTurns();

private:
    // Held by pointer so that init can replace it for each test and data row.
    std::unique_ptr<IsolatedEnvironment> m_env;
    QDir m_dir; // the registry folder the environment names
};

void TestRegistry::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_dir.setPath(m_env->path(QStringLiteral("registry")));
}

void TestRegistry::valuesKeepTheirType_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::newRow("string") << QVariant(QStringLiteral("guanwang"));
    QTest::newRow("empty string") << QVariant(QString());
    // Text storage has to tell this from the number 1: the value must come back as a string.
    QTest::newRow("string that looks like a number") << QVariant(QStringLiteral("1"));
    QTest::newRow("string that looks like a tag") << QVariant(QStringLiteral("dword:00000001"));
    QTest::newRow("chinese with quotes") << QVariant(QStringLiteral("\"/opt/泽托 加速器/Uninstall.exe\""));
    QTest::newRow("dword") << QVariant(quint32(1));
    QTest::newRow("dword zero") << QVariant(quint32(0));
    // 4294967295 does not fit a signed 32-bit integer, so this row fails if the number is read
    // back as one.
    QTest::newRow("dword max") << QVariant(quint32(0xFFFFFFFFu));
}

void TestRegistry::valuesKeepTheirType()
{
    QFETCH(QVariant, data);
    {
        // The inner scope destroys the writing key before another one reads the value.
        RegistryKey key(kKey, RegistryView::Bits64);
        const bool ok = data.userType() == QMetaType::QString ? key.setString(QStringLiteral("v"), data.toString())
                                                              : key.setDword(QStringLiteral("v"), data.toUInt());
        QVERIFY(ok);
    }
    const QVariant read = RegistryKey(kKey, RegistryView::Bits64).value(QStringLiteral("v"));
    // The type is compared on its own because QVariant equality may convert between types,
    // depending on the Qt version, and the string "1" could then pass for the number 1.
    QCOMPARE(read.userType(), data.userType());
    QCOMPARE(read, data);
}

void TestRegistry::removeTakesSubkeysAndKeepsSiblings()
{
    RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("a"), QStringLiteral("1"));
    RegistryKey(kKey + QStringLiteral("\\Sub\\Deeper"), RegistryView::Bits64).setDword(QStringLiteral("b"), 2);
    // This sibling's name begins with the whole name of the removed key, so a removal that matched
    // by bare prefix, without the separator, would take it too.
    RegistryKey(kKey + QStringLiteral("Plus"), RegistryView::Bits64)
        .setString(QStringLiteral("c"), QStringLiteral("3"));

    QVERIFY(RegistryKey(kKey, RegistryView::Bits64).remove());

    QVERIFY(!RegistryKey(kKey, RegistryView::Bits64).contains(QStringLiteral("a")));
    QVERIFY(!RegistryKey(kKey + QStringLiteral("\\Sub\\Deeper"), RegistryView::Bits64).contains(QStringLiteral("b")));
    QVERIFY(RegistryKey(kKey + QStringLiteral("Plus"), RegistryView::Bits64).contains(QStringLiteral("c")));
}

void TestRegistry::viewsAreSeparate()
{
    // Written in the 32-bit view only; the same key and value name must stay absent from the
    // 64-bit one.
    RegistryKey(kKey, RegistryView::Bits32).setString(QStringLiteral("src_channel"), QStringLiteral("a"));
    QVERIFY(!RegistryKey(kKey, RegistryView::Bits64).contains(QStringLiteral("src_channel")));
}

void TestRegistry::storageFollowsEnvironment()
{
    QCOMPARE(RegistryKey::storageDirectory(), m_dir.path());
    RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("x"), QStringLiteral("y"));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("registry64.ini"))));
}

void TestRegistry::readableByAllUnderAnyUmask()
{
    // Neither new nor registry exists below this folder yet, so the write has to create folders as
    // well as the file.
    const QString dir = m_dir.filePath(QStringLiteral("new/registry"));
    qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(dir));
    // This mask strips all rights of group and others: 0666 would become 0600 and 0777 would
    // become 0700. The modes expected below hold only if the writer sets them regardless of the
    // mask.
    const mode_t previous = ::umask(077);
    // The umask belongs to the whole process, so the result is checked only after it is restored;
    // a failing QVERIFY here would return and leave it changed.
    const bool written = RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("x"), QStringLiteral("y"));
    ::umask(previous);
    QVERIFY(written);
    struct stat file = {};
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/registry64.ini")).constData(), &file), 0);
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &folder), 0);
    // 07777 drops the file type bits but keeps setuid, setgid and sticky, so none of those may be
    // set either.
    QCOMPARE(file.st_mode & 07777, mode_t(0644));
    QCOMPARE(folder.st_mode & 07777, mode_t(0755));
}

void TestRegistry::failureSaysWhy_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder below a file") << "file as folder"
                                         << "Not a directory";
    QTest::newRow("folder at the file's name") << "folder as file"
                                               << "Is a directory";
    QTest::newRow("read-only registry file") << "read-only"
                                             << "Permission denied";
}

void TestRegistry::failureSaysWhy()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    const QString file = m_dir.filePath(QStringLiteral("registry64.ini"));
    if (obstacle == QLatin1String("file as folder")) {
        QFile plain(m_dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // The named folder would lie below a plain file, so it cannot be created.
        qputenv("TARVIK_REGISTRY_DIR", QFile::encodeName(plain.fileName() + QStringLiteral("/registry")));
    } else if (obstacle == QLatin1String("folder as file")) {
        // A folder takes the very name the registry file needs.
        QVERIFY(QDir().mkpath(file));
    } else {
        // The first write has to succeed, so that there is a file whose permissions can be cut to
        // 0444.
        QVERIFY(RegistryKey(kKey, RegistryView::Bits64).setString(QStringLiteral("x"), QStringLiteral("y")));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    RegistryKey key(kKey, RegistryView::Bits64);
    QVERIFY(!key.setString(QStringLiteral("x"), QStringLiteral("z")));
    QVERIFY2(key.errorString().contains(reason), qPrintable(key.errorString()));
}

void TestRegistry::writersTakeTurns_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason"); // how the failure starts; empty when the write goes in

    // Every user may open the folder, so a lock on it stops nobody.
    QTest::newRow("folder locked by someone") << "folder" << QString();
    QTest::newRow("writers' lock kept by another") << "held"
                                                   << "registry.lock: held by another process for more";
    // Only the file name is fixed here; the words after it are left open.
    QTest::newRow("link at the lock") << "link"
                                      << "registry.lock: ";
    QTest::newRow("lock of another user") << "foreign"
                                          << "registry.lock: owned by user 65534, not by this one";
}

// Whatever stands in the way, the write ends, soon: done, or failed with the reason.
void TestRegistry::writersTakeTurns()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    if (obstacle == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("only root can give the lock file to another user");
    // The obstacles are put in place before any write, so the folder has to exist already.
    QVERIFY(m_dir.mkpath(QStringLiteral(".")));
    const QByteArray lockFile = QFile::encodeName(m_dir.filePath(QStringLiteral("registry.lock")));
    // Never created by the test. The link row points the lock file's name here, so a writer that
    // followed the link while creating its lock would make this file appear.
    const QString victim = m_env->path(QStringLiteral("victim"));
    // Stays -1 in the rows that lock nothing.
    int held = -1;
    if (obstacle == QLatin1String("folder"))
        held = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    else if (obstacle == QLatin1String("held"))
        held = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    else if (obstacle == QLatin1String("link"))
        QVERIFY(QFile::link(victim, QFile::decodeName(lockFile)));
    else
        QCOMPARE(::close(::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), 0);
    if (obstacle == QLatin1String("foreign"))
        QCOMPARE(::chown(lockFile.constData(), 65534, 65534), 0);
    // An flock lock belongs to the open file description, so a separate open conflicts with it
    // even within one process. This descriptor can therefore play the other process.
    if (held >= 0)
        QCOMPARE(::flock(held, LOCK_EX), 0);

    RegistryKey key(kKey, RegistryView::Bits64);
    // Runs on its own thread so that the wait can be limited. The future of std::async blocks in
    // its destructor until the thread ends, so a lock still held when a check returns would hang
    // the test. The key is declared first and so outlives the thread that uses it.
    auto write =
        std::async(std::launch::async, [&key] { return key.setString(QStringLiteral("x"), QStringLiteral("y")); });
    const bool ended = write.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Lets a write that waits for ever end, so that the test can.
    if (held >= 0)
        ::close(held);
    QVERIFY2(ended, "the write waited for a lock someone else holds");

    // Waits for the thread to finish, so the error text below is read without a race.
    QCOMPARE(write.get(), reason.isEmpty());
    // Every string starts with an empty one, so this checks nothing in the row whose write
    // succeeds.
    QVERIFY2(key.errorString().startsWith(reason), qPrintable(key.errorString()));
    QCOMPARE(RegistryKey(kKey, RegistryView::Bits64).contains(QStringLiteral("x")), reason.isEmpty());
    QVERIFY(!QFile::exists(victim));
    // After a successful write the lock file stays behind, closed to other users and owned by the
    // writer. lstat would show a link itself, not its target.
    if (reason.isEmpty()) {
        struct stat status = {};
        QCOMPARE(::lstat(lockFile.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QCOMPARE(status.st_uid, ::geteuid());
    }
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
