// Entry names come out as stored, Chinese included, whatever the system's
// own multibyte encoding can hold.
#include "archive/archivereader.h"

#include <QFile>
#include <QtTest>

class TestArchiveNames : public QObject
{
    Q_OBJECT
private slots:
    void namesAsStored();
};

void TestArchiveNames::namesAsStored()
{
    // Packed by 7zz from 说明.txt, 资料/数字.txt and readme.txt.
    QFile file(QStringLiteral(":/names/names.7z"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    ArchiveReader reader(&file);
    QCOMPARE(reader.open(), ArchiveReader::OpenResult::Opened);
    QStringList names;
    ArchiveEntry entry;
    while (reader.next(&entry) == ArchiveReader::NextResult::Entry)
        names << entry.name;
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("readme.txt"), QStringLiteral("说明.txt"), QStringLiteral("资料"),
                                 QStringLiteral("资料/数字.txt")}));
}

QTEST_GUILESS_MAIN(TestArchiveNames)
#include "tst_archivenames.moc"
