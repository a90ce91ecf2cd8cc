// The ELF reader of tarvik-channel on files that lie about themselves.
#include "elfsymbol.h"

#include <QBuffer>
#include <QTest>

#include <elf.h>

#include <cstring>

namespace {

// A little-endian ELF64 header with a section table as given, padded to size.
QByteArray elfHeader(quint64 sectionOffset, quint16 sectionCount, int size)
{
    // Fields not set below stay zero. The offset and the count go in unchecked, so that a test can
    // claim a table that is not there.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_shoff = sectionOffset;
    header.e_phentsize = sizeof(Elf64_Phdr);
    // The entry size is the right one, so a refusal comes from the offset or the count.
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = sectionCount;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof(header));
    // The header takes 64 bytes, so a size of 1658 adds 1594 zeros. A size below 64 adds nothing
    // and does not cut the header.
    bytes.append(qMax(0, size - bytes.size()), '\0');
    return bytes;
}

} // namespace

class TestElfSymbol : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
};

// The 65535 sections of 64 bytes would need 4194240 bytes, while that file has 1658.
void TestElfSymbol::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // The explicit length keeps the zero byte, at which a plain string literal would end.
    QTest::newRow("not ELF") << QByteArray("MZ\x90\0", 4) << "not an ELF file";
    QTest::newRow("empty") << QByteArray() << "not an ELF file";
    // Found by fuzzing: 1.6 KB that claimed 65535 sections took seconds.
    QTest::newRow("more sections than the file holds")
        << elfHeader(0x1d8, 0xffff, 1658) << "not a complete ELF executable (truncated or damaged)";
    // The offset is 9 below 2^64. Adding one 64-byte entry wraps round to 55, which would seem to
    // lie within the 256 bytes.
    QTest::newRow("section table past the end")
        << elfHeader(~quint64(0) - 8, 1, 256) << "not a complete ELF executable (truncated or damaged)";
    // An empty table is no damage: the search runs and finds nothing, hence the other message.
    QTest::newRow("no sections") << elfHeader(0, 0, 256) << "no exported symbol channelCode";
}

void TestElfSymbol::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QBuffer file(&bytes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString reason;
    QVERIFY(!ElfSymbol::find(file, QByteArrayLiteral("channelCode"), &reason));
    QCOMPARE(reason, error);
}

QTEST_APPLESS_MAIN(TestElfSymbol)
#include "tst_elfsymbol.moc"
