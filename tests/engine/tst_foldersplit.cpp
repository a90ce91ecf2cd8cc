/*
 * Checks that folderStarts() finds the entries at which a new 7z folder, a block compressed as a
 * whole, begins. Each row packs the same files with another limit on files per folder.
 */
#include "payloadfixture.h"

#include "engine/foldersplit.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestFolderSplit : public QObject
{
    Q_OBJECT

private slots:
    void findsFolderStarts_data();
    void findsFolderStarts();
};

void TestFolderSplit::findsFolderStarts_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QVector<quint32>>("dataEntries");
    QTest::addColumn<QVector<quint32>>("starts");

    // Entries: the directory, the empty file, then the five with data.
    const QVector<quint32> data{2, 3, 4, 5, 6};
    using Starts = QVector<quint32>;
    // The first folder's start is not reported, so a single folder gives an empty list.
    QTest::newRow("one folder") << QStringList() << data << Starts();
    QTest::newRow("folder per file") << QStringList{"-ms=1f"} << data << Starts{3, 4, 5, 6};
    // The folders hold entries {2, 3}, {4, 5} and {6}, so new ones begin at 4 and 6.
    QTest::newRow("two files a folder") << QStringList{"-ms=2f"} << data << Starts{4, 6};
    QTest::newRow("three files a folder") << QStringList{"-ms=3f"} << data << Starts{5};
    // The archive has five folders, but only entry 2 is asked about.
    QTest::newRow("one data entry") << QStringList{"-ms=1f"} << Starts{2} << Starts();
}

void TestFolderSplit::findsFolderStarts()
{
    QFETCH(QStringList, switches);
    QFETCH(QVector<quint32>, dataEntries);
    QFETCH(QVector<quint32>, starts);
    QTemporaryDir dir;
    PayloadFixture payload(dir.path());
    // Incompressible, so that the folders lie apart in the archive.
    quint32 salt = 0;
    for (const char *name : {"a", "b", "c", "e", "f"}) {
        QByteArray data(70000, Qt::Uninitialized);
        // Fixed seeds 1 to 5 give each file different but repeatable bytes.
        QRandomGenerator(++salt).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        payload.addFile(QString("d/%1.txt").arg(name), data);
    }
    payload.addFile("d/d-empty.txt", QByteArray());
    QVERIFY(payload.pack(switches));
    // The rows use entry indexes, so the order must hold: 0 is the directory, 1 the empty file, 2
    // to 6 the data.
    QCOMPARE(payload.entryNames(), (QStringList{"d", "d/d-empty.txt", "d/a.txt", "d/b.txt", "d/c.txt",
                                                "d/e.txt", "d/f.txt"}));
    QFile archive(payload.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));

    QCOMPARE(folderStarts(&archive, dataEntries), starts);
}

QTEST_GUILESS_MAIN(TestFolderSplit)
#include "tst_foldersplit.moc"
