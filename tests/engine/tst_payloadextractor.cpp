/*
 * Puts PayloadExtractor under faults it has to report: devices that fail, a file size limit, a
 * descriptor limit and a thread limit. The checks look at the text for the person, the longer text
 * for the log, the bytes written and what is left in the target folder. initTestCase packs one
 * archive that the device and descriptor tests share as bytes, path and manifest; the other two
 * tests pack their own. The extractor is driven in one order, open() and then extractNext() for an
 * entry. The thread test does this in a forked child, which reports through a pipe.
 */
#include "faildevice.h"
#include "filesizelimit.h"
#include "payloadfixture.h"

#include "engine/payloadextractor.h"

#include "platform/processresources.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A user with no other process: the thread limit counts its threads only.
constexpr uid_t kBareUid = 4242;

// In a child, as the bare user with at most `threads` threads: extracts the
// archive into target and writes the person's text and the log's to out.
[[noreturn]] void extractWithThreadLimit(const QString &archivePath, const QString &target, const QJsonObject &manifest,
                                         rlim_t threads, int out)
{
    const rlimit limit{threads, threads};
    // Root is not held to the limit: the child gives up being root.
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || (::getuid() == 0 && ::setuid(kBareUid) != 0))
        ::_exit(2);
    QFile archive(archivePath);
    PayloadExtractor extractor{QDir(target), manifest};
    quint64 written = 0;
    bool extracted = extractor.open(&archive);
    // A failure ends the loop through extracted, so the texts reported belong to the first step
    // that failed. entryCount() is asked only after open() succeeded.
    for (quint32 i = 0; extracted && i < extractor.entryCount(); ++i)
        extracted = extractor.extractNext(&written);
    extractor.close();
    // One line break parts the two texts. The parent splits at it and expects exactly two parts,
    // so neither text may hold a line break of its own.
    const QByteArray report = (extractor.errorText() + '\n' + extractor.logText()).toUtf8();
    ::_exit(::write(out, report.constData(), size_t(report.size())) == report.size() ? 0 : 3);
}

// Ends and reaps the child unless it was reaped.
struct Reaper
{
    pid_t pid;
    // Set by the polling in the test once waitpid() has returned the child; from then on the pid
    // may belong to another process and must not be signalled.
    bool reaped = false;
    // Matters when a check fails while the child still runs: the check returns from the test, and
    // this ends the child. A pid of -1 from a failed fork is left out, since kill(-1) would signal
    // every process the user may signal.
    ~Reaper()
    {
        if (!reaped && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

class TestPayloadExtractor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsDeviceFailure_data();
    void reportsDeviceFailure();
    void failedWriteSaysWhy_data();
    void failedWriteSaysWhy();
    void descriptorLimit_data();
    void descriptorLimit();
    void threadsThatCannotStart_data();
    void threadsThatCannotStart();

private:
    QTemporaryDir m_dir;
    QString m_archivePath;
    QByteArray m_archive;
    QJsonObject m_manifest;
};

void TestPayloadExtractor::initTestCase()
{
    PayloadFixture payload(m_dir.path() + "/payload");
    // 14 bytes 20000 times make 280000 bytes; the sizes checked in reportsDeviceFailure are this
    // product, so both change together.
    payload.addFiles({{"a.txt", QByteArray("words to pack ").repeated(20000)}});
    QVERIFY(payload.pack());
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    m_archive = archive.readAll();
    m_archivePath = payload.archivePath();
    m_manifest = payload.manifest();
}

// Faults go into the device given to open(), which is then copied, or
// where the decoding threads read an archive file.
void TestPayloadExtractor::reportsDeviceFailure_data()
{
    QTest::addColumn<bool>("whereThreadsRead");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<qint64>("badFrom");
    QTest::addColumn<qint64>("badTo");
    QTest::addColumn<QString>("openText");
    QTest::addColumn<QString>("extractText");
    QTest::addColumn<bool>("detailLogged"); // the log says why beside the text

    // A range from size to size is empty: rows that use it have a device on which no read fails.
    const qint64 size = m_archive.size();
    QTest::newRow("does not open") << false << false << size << size << "资源文件无法打开"
                                   << "" << false;
    // The first 32 bytes of a 7z archive are its signature header, the first thing a reader needs.
    QTest::newRow("signature unreadable") << false << true << qint64(0) << qint64(32) << "文件档案库无法打开"
                                          << "" << true;
    // A 7z archive keeps its header at the end, so the last 30 bytes hit it while the signature
    // header and the start of the packed data stay readable.
    QTest::newRow("header unreadable") << false << true << size - 30 << size << "文件档案库无法打开"
                                       << "" << true;
    QTest::newRow("packed data unreadable when copied")
        << false << true << qint64(40) << qint64(60) << "文件档案库无法打开"
        << "" << true;
    QTest::newRow("readable when copied") << false << true << size << size << ""
                                          << "" << false;
    // The same bytes as in the copied case, but open() gets the intact file here, so the failure
    // shows only in extractNext() and names the entry.
    QTest::newRow("packed data unreadable where decoded") << true << true << qint64(40) << qint64(60) << ""
                                                          << "资源文件(a.txt)释放失败" << true;
    QTest::newRow("readable where decoded") << true << true << size << size << ""
                                            << "" << false;
}

void TestPayloadExtractor::reportsDeviceFailure()
{
    QFETCH(bool, whereThreadsRead);
    QFETCH(bool, opens);
    QFETCH(qint64, badFrom);
    QFETCH(qint64, badTo);
    QFETCH(QString, openText);
    QFETCH(QString, extractText);
    QFETCH(bool, detailLogged);
    QTemporaryDir target;
    FailDevice device(m_archive, badFrom, badTo, opens);
    QFile file(m_archivePath);
    // A function rather than a device: each call makes a new FailDevice with its own position, so
    // readers on several threads need not share one. m_archive is reached through this, the other
    // values are copied.
    const auto failing = [=]() -> std::unique_ptr<QIODevice> {
        return std::make_unique<FailDevice>(m_archive, badFrom, badTo, opens);
    };
    PayloadExtractor extractor(QDir(target.path()), m_manifest, whereThreadsRead ? failing : StagingDecoder::Opener());
    quint64 written = 0;
    // With a detail the log text is the person's text followed by a bracketed reason. Two
    // characters more would be empty brackets, hence the test for more than two. A check that
    // fails in here returns from the lambda only; the test function goes on, already marked as
    // failed.
    const auto checkLog = [&](const QString &text) {
        const QString logged = extractor.logText();
        QVERIFY2(detailLogged ? logged.startsWith(text + QStringLiteral("（")) && logged.size() > text.size() + 2
                              : logged == text,
                 qPrintable(logged));
    };

    QCOMPARE(extractor.open(whereThreadsRead ? static_cast<QIODevice *>(&file) : &device), openText.isEmpty());
    if (!openText.isEmpty()) {
        QCOMPARE(extractor.errorText(), openText);
        checkLog(openText);
        return;
    }
    QCOMPARE(extractor.entryCount(), 1u);
    QCOMPARE(extractor.unpackedSize(), quint64(20000 * 14));
    QCOMPARE(extractor.extractNext(&written), extractText.isEmpty());
    QCOMPARE(extractor.errorText(), extractText);
    checkLog(extractText);
    // A file that failed adds nothing to the count, even if part of it had been decoded.
    QCOMPARE(written, extractText.isEmpty() ? quint64(20000 * 14) : 0u);
    // Hidden entries are listed too, so a temporary left behind would show.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             extractText.isEmpty() ? QStringList{"a.txt"} : QStringList());
}

void TestPayloadExtractor::failedWriteSaysWhy_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("fromFile");

    // Qt buffers writes under 16 KiB; files under 128 KiB are written in one go.
    for (const bool fromFile : {true, false}) {
        const char *how = fromFile ? "from a file" : "from memory";
        QTest::addRow("small file, %s", how) << 8 * 1024 << 4 * 1024 << fromFile;
        QTest::addRow("file written in one go, %s", how) << 100 * 1024 << 64 * 1024 << fromFile;
        // Two times 128 KiB are 256 KiB, so a limit of 260 KiB lets these through and cuts the
        // last 10 KiB after 4 KiB.
        QTest::addRow("large file, short last block, %s", how) << 266 * 1024 << 260 * 1024 << fromFile;
    }
}

void TestPayloadExtractor::failedWriteSaysWhy()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    PayloadFixture payload(dir.path() + "/payload");
    payload.addFiles({{"f.bin", QByteArray(size, 'x')}});
    QVERIFY(payload.pack());
    QFile archiveFile(payload.archivePath());
    QVERIFY(archiveFile.open(QIODevice::ReadOnly));
    QBuffer archiveBytes;
    archiveBytes.setData(archiveFile.readAll());
    archiveFile.close();
    QVERIFY(QDir().mkpath(dir.path() + "/target"));
    PayloadExtractor extractor(QDir(dir.path() + "/target"), payload.manifest());
    quint64 written = 0;

    {
        // Set only after packing, because 7zz would inherit the limit, and lifted at the end of
        // the block, before the checks.
        const FileSizeLimit fileSizeLimit{rlim_t(limit)};
        QVERIFY(extractor.open(fromFile ? static_cast<QIODevice *>(&archiveFile) : &archiveBytes));
        QVERIFY(!extractor.extractNext(&written));
    }

    QCOMPARE(extractor.errorText(), QStringLiteral("释放后的文件(f.bin)写入失败: 文件过大"));
    // Both texts tell of the same EFBIG: the person reads it translated, the log keeps the
    // system's words.
    QCOMPARE(extractor.logText(), QStringLiteral("释放后的文件(f.bin)写入失败: File too large"));
}

void TestPayloadExtractor::descriptorLimit_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("installs");
    // Two are left to the rest of the process; the target, the staging
    // folder, a payload folder, a staged file and two batches' folders take six.
    QTest::newRow("one short") << 7 << false;
    QTest::newRow("just enough") << 8 << true;
}

// Refused before anything is written only where not even one file could be.
void TestPayloadExtractor::descriptorLimit()
{
    QFETCH(int, free);
    QFETCH(bool, installs);
    QTemporaryDir target;
    // From memory: the archive takes no descriptor.
    QBuffer device(&m_archive);
    PayloadExtractor extractor(QDir(target.path()), m_manifest);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered. The hard one stays, so the saved value can be restored
    // without privileges. With 20 descriptors open and 8 free the limit becomes 28.
    lowered.rlim_cur = rlim_t(Platform::openDescriptorCount() + free);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    quint64 written = 0;
    const bool opened = extractor.open(&device);
    const bool extracted = opened && extractor.extractNext(&written);
    // The extractor is closed and the limit restored before the first check on the results: a
    // failing check returns at once and would leave later tests with the low limit.
    extractor.close();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    QCOMPARE(opened, installs);
    QCOMPARE(extracted, installs);
    const QString text = QString("可同时打开的文件数上限(%1)过低，无法安装").arg(lowered.rlim_cur);
    QCOMPARE(extractor.errorText(), installs ? QString() : text);
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             installs ? QStringList{"a.txt"} : QStringList());
}

void TestPayloadExtractor::threadsThatCannotStart_data()
{
    QTest::addColumn<int>("threads"); // the child's own included
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("switches");

    const QByteArray small("words to pack ");
    // With one thread allowed, the child's own uses up the limit and the first further thread is
    // refused. With two, one more starts and a later one is refused: the larger content, 420000
    // bytes, and the BCJ2 switch each call for that later one.
    QTest::newRow("decoding threads") << 1 << small << QStringList();
    QTest::newRow("hashing writer") << 2 << small.repeated(30000) << QStringList();
    QTest::newRow("BCJ2 streams") << 2 << small << QStringList{"-mf=BCJ2"};
}

// The installation fails with the usual text, the reason in the log, and
// ends: it neither waits for a thread that never came nor ends the process.
void TestPayloadExtractor::threadsThatCannotStart()
{
    // A thread limit counts every process of the user: only a user of its
    // own, which only root can become, has none but the test's.
    if (::geteuid() != 0)
        QSKIP("needs root: the limit on threads holds only for a user with no other processes");
    QFETCH(int, threads);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, switches);
    QTemporaryDir dir;
    PayloadFixture payload(dir.path() + "/payload");
    payload.addFiles({{"a.txt", content}});
    QVERIFY(payload.pack(switches));
    QVERIFY(QDir().mkpath(dir.path() + "/target"));
    // The temporary folder belongs to root and is closed to others; without a new owner the child
    // would fail on permissions before it came to any thread.
    for (const QString &path : QStringList{dir.path(), dir.path() + "/target", payload.archivePath()})
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kBareUid, kBareUid), 0);
    int report[2];
    // The parent closes its copy of the writing end after the fork, otherwise readAll() would wait
    // for an end that does not come. It reads only after the child has ended, so the report has to
    // fit the pipe's buffer.
    QCOMPARE(::pipe(report), 0);

    const pid_t child = ::fork();
    if (child == 0)
        extractWithThreadLimit(payload.archivePath(), dir.path() + "/target", payload.manifest(), rlim_t(threads),
                               report[1]);
    ::close(report[1]);
    Reaper reaper{child};
    int status = -1;
    // Polled without blocking, so a child that hangs fails the test after a minute. Once reaped is
    // true waitpid() is not called again; a second call would fail and turn success into failure.
    const auto exited = [&] { return reaper.reaped = reaper.reaped || ::waitpid(child, &status, WNOHANG) == child; };
    QTRY_VERIFY_WITH_TIMEOUT(exited(), 60000);
    QFile reported;
    QVERIFY(reported.open(report[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QStringList texts = QString::fromUtf8(reported.readAll()).split('\n');

    // The child exits with 2 when it could not take on the limit or the user, and with 3 when the
    // report was not written whole.
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0), QStringLiteral("资源文件(a.txt)释放失败"));
    QVERIFY2(texts.at(1).startsWith(texts.at(0) + QStringLiteral("（thread could not be started: ")),
             qPrintable(texts.at(1)));
    QCOMPARE(QDir(dir.path() + "/target").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestPayloadExtractor)
#include "tst_payloadextractor.moc"
