// The PE reader of tarvik-channel on good files and on files that lie about themselves.
#include "pesymbol.h"
#include "syntheticpe.h"

#include <QBuffer>
#include <QTest>

namespace {

constexpr quint32 kBufferSize = 24;
// The first address past the section, 0x1000 + 0x200 = 0x1200. The rows count back from it to
// place things just inside or across the end.
constexpr quint32 kSectionEnd = SyntheticPe::kSectionRva + SyntheticPe::kSectionSize;

// Starts from a valid executable and lets the caller alter single fields, so a refusal can be
// traced to that change.
template<typename Change> QByteArray peWith(Change change)
{
    SyntheticPe pe;
    change(pe);
    return pe.bytes();
}

// Takes the bytes by value because QBuffer needs an array it may modify. The buffer points into
// this copy, which lives until the search returns.
std::optional<PeSymbol> find(QByteArray bytes, QString *error)
{
    QBuffer file(&bytes);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return PeSymbol::find(file, QByteArrayLiteral("channelCode"), kBufferSize, error);
}

} // namespace

class TestPeSymbol : public QObject
{
    Q_OBJECT
private slots:
    void found_data();
    void found();
    void refused_data();
    void refused();
};

void TestPeSymbol::found_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("offset");

    // 0x200 + 0x100 = 0x300, the file offset of address 0x1100.
    const qint64 buffer = SyntheticPe::kSectionFileOffset + SyntheticPe::kBufferOffset;
    QTest::newRow("PE32+") << SyntheticPe().bytes() << buffer;
    QTest::newRow("PE32") << peWith([](SyntheticPe &pe) { pe.pe32Plus = false; }) << buffer;
    // Address 0x1200 - 24 = 0x11e8 maps to file offset 0x400 - 24 = 1000. The buffer ends exactly
    // with the section, which is still allowed.
    QTest::newRow("last 24 bytes of the section")
        << peWith([](SyntheticPe &pe) { pe.symbolRva = kSectionEnd - kBufferSize; })
        << qint64(SyntheticPe::kSectionFileOffset + SyntheticPe::kSectionSize - kBufferSize);
    // The second header is read from 0x170, right after the first, where the file holds only
    // zeros. A section of size zero must not disturb the search.
    QTest::newRow("an empty second section") << peWith([](SyntheticPe &pe) { pe.sectionCount = 2; }) << buffer;
    QTest::newRow("signed") << peWith([](SyntheticPe &pe) { pe.certificateTable = QByteArray(16, 'x'); }) << buffer;
}

void TestPeSymbol::found()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, offset);
    QString error;
    const std::optional<PeSymbol> symbol = find(bytes, &error);
    // Returns on failure, so the optional is not dereferenced empty below.
    QVERIFY2(symbol, qPrintable(error));
    QCOMPARE(symbol->fileOffset, offset);
    QCOMPARE(symbol->size, quint64(kBufferSize));
}

void TestPeSymbol::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const QString truncated = QStringLiteral("not a complete PE executable (truncated or damaged)");
    const QString outside =
        QStringLiteral("symbol channelCode does not have 24 bytes of initialized data in one section of the file");
    const QByteArray good = SyntheticPe().bytes();

    // The literal is split because E is a hex digit and would otherwise join the escape. The
    // explicit length keeps the final zero byte.
    QTest::newRow("not MZ") << QByteArray("\x7f"
                                          "ELF\2\1\1\0",
                                          8)
                            << "not a PE file";
    QTest::newRow("empty") << QByteArray() << "not a PE file";
    // 0x30 bytes include "MZ" but not the field at 0x3c that says where the PE header is.
    QTest::newRow("DOS header only") << good.left(0x30) << truncated;
    // The section table starts at 0x148 and its one entry takes 40 bytes up to 0x170, so this cut
    // falls inside it.
    QTest::newRow("section table cut") << good.left(0x150) << truncated;
    QTest::newRow("section data cut") << good.left(good.size() - 1) << truncated;
    QTest::newRow("MZ without a PE header")
        << QByteArray(good).replace(0x40, 2, "NE") << "malformed PE header: no PE signature";
    // 0x58 is 0x40 + 24, the start of the optional header. The two bytes are little-endian for
    // 0x107.
    QTest::newRow("ROM image") << QByteArray(good).replace(0x58, 2, QByteArray("\x07\x01", 2))
                               << "malformed PE header: unknown optional header type 0x107";
    QTest::newRow("65535 sections") << peWith([](SyntheticPe &pe) { pe.sectionCount = 0xffff; })
                                    << "malformed PE header: 65535 sections";
    // A zero address means there are no exports, so the answer is the same as for a name that is
    // not found.
    QTest::newRow("no export directory") << peWith([](SyntheticPe &pe) { pe.exportRva = 0; })
                                         << "no exported symbol channelCode";
    QTest::newRow("export directory outside the sections")
        << peWith([](SyntheticPe &pe) { pe.exportRva = 0x5000; }) << "the export directory does not lie in file data";
    // Starts inside the section at 0x11f8, but just 8 bytes remain there for the directory.
    QTest::newRow("export directory across the section's end")
        << peWith([](SyntheticPe &pe) { pe.exportRva = kSectionEnd - 8; })
        << "the export directory does not lie in file data";
    QTest::newRow("name table past the end") << peWith([](SyntheticPe &pe) { pe.namesRva = kSectionEnd - 2; })
                                             << "the export name tables do not lie in file data";
    QTest::newRow("name table at an address that wraps") << peWith([](SyntheticPe &pe) {
        // 0x10000 entries of 4 bytes end at 0x10003fffe. In 32 bits the end would wrap to 0x3fffe,
        // below the start, and could slip past a range check.
        pe.namesRva = 0xfffffffe;
        pe.nameCount = 0x10000;
    }) << "the export name tables do not lie in file data";
    QTest::newRow("4294967295 names") << peWith([](SyntheticPe &pe) { pe.nameCount = 0xffffffff; })
                                      << "the export directory claims 4294967295 names";
    // Begins with the wanted name, so comparing only its length would wrongly match.
    QTest::newRow("other name") << peWith([](SyntheticPe &pe) { pe.symbolName = "channelCodeX"; })
                                << "no exported symbol channelCode";
    // The address table has one entry, so 0 is the only valid index.
    QTest::newRow("ordinal past the address table") << peWith([](SyntheticPe &pe) { pe.ordinal = 1; })
                                                    << "the export address of channelCode does not lie in file data";
    // Address 0x1040 lies within the export directory's own range, 0x1000 to 0x1050. In a PE file
    // that marks a forwarder's text instead of data.
    QTest::newRow("forwarded export") << peWith([](SyntheticPe &pe) { pe.symbolRva = SyntheticPe::kSectionRva + 0x40; })
                                      << "symbol channelCode is forwarded to another module";
    // Starts at 0x11e9 and ends one byte past the section.
    QTest::newRow("buffer across the end of the section")
        << peWith([](SyntheticPe &pe) { pe.symbolRva = kSectionEnd - kBufferSize + 1; }) << outside;
    QTest::newRow("buffer in the section's uninitialized tail") << peWith([](SyntheticPe &pe) {
        // In memory the section now reaches 0x2000, but the file has data only up to 0x1200, so
        // nothing at 0x1210 could be patched.
        pe.virtualSize = 0x1000;
        pe.symbolRva = kSectionEnd + 0x10;
    }) << outside;
    // The virtual size ends at 0x1108, so only 8 of the buffer's 24 bytes belong to the section,
    // although the file holds them all.
    QTest::newRow("buffer in the padding past the virtual size")
        << peWith([](SyntheticPe &pe) { pe.virtualSize = SyntheticPe::kBufferOffset + 8; }) << outside;
    QTest::newRow("buffer in the headers") << peWith([](SyntheticPe &pe) { pe.symbolRva = 0x40; }) << outside;
}

void TestPeSymbol::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QString reason;
    QVERIFY(!find(bytes, &reason));
    // Compares the whole text, so the rows must give complete messages.
    QCOMPARE(reason, error);
}

QTEST_APPLESS_MAIN(TestPeSymbol)
#include "tst_pesymbol.moc"
