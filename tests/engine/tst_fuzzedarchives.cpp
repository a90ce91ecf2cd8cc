// Archives the fuzzer found: each is read to its end without harm and
// refused by the installer with a text, writing nothing.
#include "engine/archivereader.h"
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
    QTest::newRow("terabyte allocation") << "terabyte-allocation.7z" << "资源文件不完整或是分卷压缩包，无法打开";
}

void TestFuzzedArchives::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    const QString path = QStringLiteral(FUZZED_DIR "/") + name;

    QFile direct(path);
    QVERIFY(direct.open(QIODevice::ReadOnly));
    ArchiveReader reader(&direct);
    if (reader.open() == ArchiveReader::OpenResult::Opened) {
        ArchiveEntry entry;
        char buffer[4096];
        while (reader.next(&entry) == ArchiveReader::NextResult::Entry) {
            while (reader.read(buffer, sizeof buffer) > 0) {
            }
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
