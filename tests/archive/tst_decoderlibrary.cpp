// Every build decodes through one liblzma, the pinned one: the library
// linked answers with the pinned version, libarchive was built against it
// and runs with it, and no shared liblzma is mapped beside it.
#include <QFile>
#include <QTest>

#include <archive.h>
#include <lzma.h>

class TestDecoderLibrary : public QObject
{
    Q_OBJECT
private slots:
    void pinnedVersion();
    void libarchiveDecodesThroughIt();
    void noSharedLibraryMapped();
};

void TestDecoderLibrary::pinnedVersion()
{
    QCOMPARE(QString::fromLatin1(lzma_version_string()), QStringLiteral(TARVIK_LZMA_VERSION));
}

void TestDecoderLibrary::libarchiveDecodesThroughIt()
{
    const QString details = QString::fromLatin1(archive_version_details());
    QVERIFY2(details.contains(QStringLiteral("liblzma/" TARVIK_LZMA_VERSION)), qPrintable(details));
    QCOMPARE(QString::fromLatin1(archive_liblzma_version()), QStringLiteral(TARVIK_LZMA_VERSION));
}

void TestDecoderLibrary::noSharedLibraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps: the Windows build links everything into the program");
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("liblzma") && !mapped.contains("libarchive"), mapped.constData());
}

QTEST_GUILESS_MAIN(TestDecoderLibrary)
#include "tst_decoderlibrary.moc"
