// Archives the fuzzer found, and hostile headers of the same kind: each is
// refused by the installer with a text, writing nothing, and libarchive
// reads those our header reader lets through to their end without harm.
#include "archive/archivereader.h"
#include "archive/sevenzipheader.h"
#include "engine/payloadextractor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestFuzzedArchives : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
};

void TestFuzzedArchives::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Its header asks libarchive for a terabyte.
    QTest::newRow("terabyte allocation") << "terabyte-allocation.7z"
                                         << "资源文件不完整或是分卷压缩包，无法打开";
    // A start header of the wrong CRC claiming a 232 GB header: libarchive,
    // which never checks that CRC, asks malloc for 7 GB reading it from memory.
    QTest::newRow("out-of-memory report") << "out-of-memory-report.7z"
                                          << "资源文件不完整或是分卷压缩包，无法打开";
    // libarchive callocs 104 bytes a declared folder and walks them: 2 GB, seconds.
    QTest::newRow("twenty million folders") << "twenty-million-folders.7z"
                                            << "文件档案库无法打开";
    // libarchive callocs 13 bytes a declared sub-stream, walks them, and accepts it.
    QTest::newRow("a hundred million sub-streams") << "hundred-million-sub-streams.7z"
                                                   << "文件档案库无法打开";
    // 1 KB of LZMA-encoded header declaring a million 2-byte folders, each
    // costing some hundred bytes in memory in every form it is read into.
    QTest::newRow("a million folders") << "million-folders.7z"
                                       << "文件档案库无法打开";
}

void TestFuzzedArchives::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    const QString path = QStringLiteral(FUZZED_DIR "/") + name;

    QFile direct(path);
    QVERIFY(direct.open(QIODevice::ReadOnly));
    ArchiveReader reader(&direct);
    const bool passed = SevenZipHeader::read(&direct).status() == SevenZipHeader::Status::Read;
    if (passed && reader.open() == ArchiveReader::OpenResult::Opened) {
        ArchiveEntry entry;
        char buffer[4096];
        while (reader.next(&entry) == ArchiveReader::NextResult::Entry) {
            while (reader.read(buffer, sizeof buffer) > 0) {}
        }
    }

    QTemporaryDir target;
    QFile archive(path);
    PayloadExtractor extractor(QDir(target.path()), QJsonObject());
    bool accepted = extractor.open(&archive);
    quint64 written = 0;
    for (quint32 i = 0; accepted && i < extractor.entryCount(); ++i)
        accepted = extractor.extractNext(&written);
    QVERIFY(!accepted);
    QCOMPARE(extractor.errorText(), text);
    QVERIFY(QDir(target.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

QTEST_GUILESS_MAIN(TestFuzzedArchives)
#include "tst_fuzzedarchives.moc"
