#include "faildevice.h"
#include "filesizelimit.h"
#include "payloadfixture.h"

#include "engine/payloadextractor.h"

#include "platform/filesystem.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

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

private:
    QTemporaryDir m_dir;
    QByteArray m_archive;
    QJsonObject m_manifest;
};

void TestPayloadExtractor::initTestCase()
{
    PayloadFixture payload(m_dir.path() + "/payload");
    payload.addFiles({{"a.txt", QByteArray("words to pack ").repeated(20000)}});
    QVERIFY(payload.pack());
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    m_archive = archive.readAll();
    m_manifest = payload.manifest();
}

void TestPayloadExtractor::reportsDeviceFailure_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<qint64>("badFrom");
    QTest::addColumn<qint64>("badTo");
    QTest::addColumn<QString>("openText");
    QTest::addColumn<QString>("extractText");
    QTest::addColumn<bool>("detailLogged"); // the log says why beside the text

    const qint64 size = m_archive.size();
    QTest::newRow("does not open") << false << size << size << "资源文件无法打开" << "" << false;
    QTest::newRow("signature unreadable") << true << qint64(0) << qint64(32) << "文件档案库无法打开" << "" << true;
    QTest::newRow("header unreadable") << true << size - 30 << size << "文件档案库无法打开" << "" << true;
    QTest::newRow("packed data unreadable") << true << qint64(40) << qint64(60) << ""
                                            << "资源文件(a.txt)释放失败" << true;
    QTest::newRow("readable") << true << size << size << "" << "" << false;
}

void TestPayloadExtractor::reportsDeviceFailure()
{
    QFETCH(bool, opens);
    QFETCH(qint64, badFrom);
    QFETCH(qint64, badTo);
    QFETCH(QString, openText);
    QFETCH(QString, extractText);
    QFETCH(bool, detailLogged);
    QTemporaryDir target;
    FailDevice device(m_archive, badFrom, badTo, opens);
    PayloadExtractor extractor(QDir(target.path()), m_manifest);
    quint64 written = 0;
    const auto checkLog = [&](const QString &text) {
        const QString logged = extractor.logText();
        QVERIFY2(detailLogged ? logged.startsWith(text + QStringLiteral("（")) && logged.size() > text.size() + 2
                              : logged == text,
                 qPrintable(logged));
    };

    QCOMPARE(extractor.open(&device), openText.isEmpty());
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
    QCOMPARE(written, extractText.isEmpty() ? quint64(20000 * 14) : 0u);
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
        const char *how = fromFile ? "decoded ahead" : "decoded in place";
        QTest::addRow("small file, %s", how) << 8 * 1024 << 4 * 1024 << fromFile;
        QTest::addRow("file written in one go, %s", how) << 100 * 1024 << 64 * 1024 << fromFile;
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
        const FileSizeLimit fileSizeLimit{rlim_t(limit)};
        QVERIFY(extractor.open(fromFile ? static_cast<QIODevice *>(&archiveFile) : &archiveBytes));
        QVERIFY(!extractor.extractNext(&written));
    }

    QCOMPARE(extractor.errorText(), QStringLiteral("释放后的文件(f.bin)写入失败: 文件过大"));
    QCOMPARE(extractor.logText(), QStringLiteral("释放后的文件(f.bin)写入失败: File too large"));
}

void TestPayloadExtractor::descriptorLimit_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("installs");
    // Two are left to the rest of the process; the target, the staging
    // folder and a staged file take three, and one more is always asked for.
    QTest::newRow("one short") << 5 << false;
    QTest::newRow("just enough") << 6 << true;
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
    lowered.rlim_cur = rlim_t(Platform::openDescriptorCount() + free);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    quint64 written = 0;
    const bool opened = extractor.open(&device);
    const bool extracted = opened && extractor.extractNext(&written);
    extractor.close();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    QCOMPARE(opened, installs);
    QCOMPARE(extracted, installs);
    const QString text = QString("可同时打开的文件数上限(%1)过低，无法安装").arg(lowered.rlim_cur);
    QCOMPARE(extractor.errorText(), installs ? QString() : text);
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             installs ? QStringList{"a.txt"} : QStringList());
}

QTEST_GUILESS_MAIN(TestPayloadExtractor)
#include "tst_payloadextractor.moc"
