// tarvik-channel against a real built installer.
#include "syntheticpe.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An exit code of -1 stands for a program that did not start, crashed or ran out of time, so such
// a run never matches the 0 or 1 the tests expect.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends or 60 seconds have passed. On a timeout the code stays -1, the
// output so far is still returned, and the QProcess destructor kills the child.
Result runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    // Setting an empty environment would strip the child of all variables. Leaving it unset lets
    // the child inherit those of the test.
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    Result result;
    // The exit code means something only after a normal exit, so both conditions come before it is
    // read.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Result channelTool(const QStringList &arguments)
{
    return runProgram(QStringLiteral(CHANNEL_TOOL_PATH), arguments);
}

// A file that cannot be opened reads as empty, so refusals() can compare a missing file before and
// after the call like the others.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates first: a PE of 1024 bytes written over the copied installer must not keep that file's
// tail. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A Windows installer as the tool sees it: a PE file exporting the buffer.
QByteArray windowsInstaller(bool pe32Plus)
{
    // The defaults give 0x400 bytes with "guanwang" at file offset 0x300, so the same first "get"
    // holds for this file as for the built installer.
    SyntheticPe pe;
    pe.pe32Plus = pe32Plus;
    return pe.bytes();
}

// Signed as osslsigncode signs: a certificate table appended to the file
// and a checksum in the header. The table's contents do not matter here.
QByteArray signedWindowsInstaller(bool pe32Plus, quint32 checksum)
{
    // The table is 8 + 64 = 72 bytes long. bytes() appends it at offset 1024 and enters that
    // offset and length in the security directory, so the signed file ends at 1096.
    SyntheticPe pe;
    pe.pe32Plus = pe32Plus;
    pe.checksum = checksum;
    pe.certificateTable = QByteArray("\x48\0\0\0\0\x02\x02\0", 8) + QByteArray(64, '\x30');
    return pe.bytes();
}

} // namespace

// Qt Test finds the private slots by name, runs init() before each test row and feeds a test from
// the slot of the same name ending in _data. Every row therefore patches its own copy of the
// installer, and rows do not depend on their order.
class TestChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void builtInstallerSaysGuanwang();
    void setThenGet_data();
    void setThenGet();
    void refusals_data();
    void refusals();
    void dropSignature_data();
    void dropSignature();
    void signedRefusals_data();
    void signedRefusals();
    void patchedInstallerReadsItsChannel();
    void keepsModeAndOwner_data();
    void keepsModeAndOwner();

private:
    // Owns the folder of the current row. Replacing or destroying it deletes the folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_installer;
};

void TestChannel::init()
{
    // The new folder exists before the assignment deletes the old one, so the two never share a
    // path.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_installer = m_dir->filePath(QStringLiteral("TarvikInstaller"));
    // QFile::copy() does not overwrite, which the fresh folder makes irrelevant. It carries the
    // permissions over, and setThenGet() later expects them unchanged.
    QVERIFY(QFile::copy(QStringLiteral(INSTALLER_PATH), m_installer));
}

// Pins the starting value in the unpatched build. Several other tests take "guanwang" as given
// before they set a code.
void TestChannel::builtInstallerSaysGuanwang()
{
    const Result get = channelTool({QStringLiteral("get"), m_installer});
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(get.out, QStringLiteral("guanwang\n"));
}

void TestChannel::setThenGet_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("code");
    QTest::newRow("short") << "elf"
                           << "abc";
    // The longest code accepted: 23 bytes leave one zero byte in the 24-byte buffer. The Chinese
    // rows have 5 characters of 3 bytes each, 15 bytes in all.
    QTest::newRow("23 bytes") << "elf"
                              << "abcdefghijklmnopqrstuvw";
    QTest::newRow("chinese") << "elf"
                             << "渠道一二三";
    QTest::newRow("Windows, short") << "pe32+"
                                    << "abc";
    QTest::newRow("Windows, 23 bytes") << "pe32+"
                                       << "abcdefghijklmnopqrstuvw";
    QTest::newRow("32-bit Windows, chinese") << "pe32"
                                             << "渠道一二三";
}

void TestChannel::setThenGet()
{
    QFETCH(QString, format);
    QFETCH(QString, code);
    // The PE replaces the ELF copy under the same name, without an .exe suffix, so the tool has to
    // recognise the format by other means than the name. Rewriting in place also keeps the
    // permissions.
    if (format != QLatin1String("elf"))
        QVERIFY(writeFile(m_installer, windowsInstaller(format == QLatin1String("pe32+"))));
    // Shows that the old code is readable first, so the later "get" can only succeed because of
    // "set".
    QCOMPARE(channelTool({QStringLiteral("get"), m_installer}).out, QStringLiteral("guanwang\n"));
    const QByteArray before = contents(m_installer);
    const QFile::Permissions permissions = QFile::permissions(m_installer);

    QCOMPARE(channelTool({QStringLiteral("set"), m_installer, code}).exitCode, 0);
    const Result get = channelTool({QStringLiteral("get"), m_installer});
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(get.out, code + QLatin1Char('\n'));

    // Only the 24 bytes of the buffer changed, and the file stays executable.
    const QByteArray after = contents(m_installer);
    // Has to come before the loop, which uses the indexes of one array on the other.
    QCOMPARE(after.size(), before.size());
    // Counts differing bytes. For "abc" over "guanwang" that is 8: three new letters and five old
    // ones replaced by zeros. The 23-byte code differs in 23 places.
    int changed = 0;
    for (int i = 0; i < after.size(); ++i)
        changed += after.at(i) != before.at(i);
    QVERIFY(changed > 0 && changed <= 24);
    QCOMPARE(QFile::permissions(m_installer), permissions);
    // A temporary or backup file left beside the installer would show up as a second entry.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("TarvikInstaller")});
}

void TestChannel::refusals_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("24 bytes") << "installer"
                              << "abcdefghijklmnopqrstuvwx"
                              << "1 to 23 bytes";
    // 8 characters of 3 bytes each make 24, one too many: the limit counts UTF-8 bytes, not
    // characters.
    QTest::newRow("8 chinese characters are 24 bytes") << "installer"
                                                       << "一二三四五六七八"
                                                       << "1 to 23 bytes";
    QTest::newRow("empty code") << "installer"
                                << ""
                                << "1 to 23 bytes";
    QTest::newRow("line break") << "installer"
                                << "abc\ndef"
                                << "printable characters only";
    QTest::newRow("carriage return") << "installer"
                                     << "abc\r"
                                     << "printable characters only";
    QTest::newRow("tab") << "installer"
                         << "a\tb"
                         << "printable characters only";
    // The hex escape ends at the bracket, which is no hex digit, so the code holds the escape
    // character followed by "[0m".
    QTest::newRow("escape") << "installer"
                            << "a\x1b[0m"
                            << "printable characters only";
    QTest::newRow("truncated installer") << "truncated"
                                         << "abc"
                                         << "not a complete ELF executable";
    QTest::newRow("program without the symbol") << "tool"
                                                << "abc"
                                                << "no exported symbol channelCode";
    QTest::newRow("truncated Windows installer") << "truncated pe"
                                                 << "abc"
                                                 << "not a complete PE executable";
    QTest::newRow("Windows program without the symbol") << "pe without symbol"
                                                        << "abc"
                                                        << "no exported symbol channelCode";
    QTest::newRow("neither ELF nor PE") << "text"
                                        << "abc"
                                        << "neither an ELF nor a PE executable";
    QTest::newRow("missing file") << "missing"
                                  << "abc"
                                  << "cannot open";
}

// The target column selects the file to patch, and "installer" keeps the untouched copy from
// init(). Each row expects exit code 1, the reason on standard error and a file that is the same
// as before.
void TestChannel::refusals()
{
    QFETCH(QString, target);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QString path = m_installer;
    if (target == QLatin1String("tool")) {
        path = m_dir->filePath(QStringLiteral("tarvik-channel"));
        // Works on a copy, so a refusal that fails to refuse cannot damage the tool the other
        // tests run.
        QVERIFY(QFile::copy(QStringLiteral(CHANNEL_TOOL_PATH), path));
    } else if (target == QLatin1String("text")) {
        path = m_dir->filePath(QStringLiteral("notes.txt"));
        // Closed at the end of this branch, which flushes the text before contents() reads the
        // file below.
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a program\n");
    } else if (target == QLatin1String("truncated")) {
        // Cut where the buffer is still in the file, but later sections are not.
        path = m_dir->filePath(QStringLiteral("truncated"));
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        const QByteArray whole = contents(m_installer);
        cut.write(whole.left(whole.size() - 4096));
    } else if (target == QLatin1String("truncated pe")) {
        path = m_dir->filePath(QStringLiteral("TarvikInstaller.exe"));
        const QByteArray whole = windowsInstaller(true);
        // The section's data runs to the last of the 1024 bytes, so dropping a single one already
        // leaves the file incomplete.
        QVERIFY(writeFile(path, whole.left(whole.size() - 1)));
    } else if (target == QLatin1String("pe without symbol")) {
        path = m_dir->filePath(QStringLiteral("program.exe"));
        SyntheticPe pe;
        // The file stays well formed and still exports one symbol. Only the name differs, so the
        // refusal comes from the lookup and not from the parsing.
        pe.symbolName = "otherCode";
        QVERIFY(writeFile(path, pe.bytes()));
    } else if (target == QLatin1String("missing")) {
        path = m_dir->filePath(QStringLiteral("missing"));
    }
    // Taken after the target is in place and before the tool runs. For the missing file it is
    // empty.
    const QByteArray before = contents(path);

    const Result set = channelTool({QStringLiteral("set"), path, code});
    QCOMPARE(set.exitCode, 1);
    // Compares only a part, as the message may name the file or add details around it.
    QVERIFY2(set.err.contains(message), qPrintable(set.err));
    QCOMPARE(contents(path), before);
    QCOMPARE(channelTool({QStringLiteral("get"), m_installer}).out, QStringLiteral("guanwang\n"));
}

// signedChecksum is in the header before the call, checksum is expected after it. A nonzero value
// is replaced by the newly calculated one, even if it was just 1, while zero stays zero.
void TestChannel::dropSignature_data()
{
    QTest::addColumn<bool>("pe32Plus");
    QTest::addColumn<QString>("code");
    QTest::addColumn<quint32>("signedChecksum");
    QTest::addColumn<quint32>("checksum");
    // The checksums are what osslsigncode calculates for the unsigned files.
    QTest::newRow("PE32+, the same code") << true << "guanwang" << 0xa919u << 0x5e8fu;
    QTest::newRow("PE32, another code") << false << "abc" << 0x1234u << 0x8e7cu;
    QTest::newRow("PE32+, chinese") << true << "渠道一二三" << 1u << 0xcb77u;
    QTest::newRow("no checksum stays without one") << true << "guanwang" << 0u << 0u;
}

// Dropping the signature must give, byte for byte, the file that would have been built unsigned
// with the new code. The 72-byte table goes, its directory entry returns to zero and the size
// falls from 1096 to 1024.
void TestChannel::dropSignature()
{
    QFETCH(bool, pe32Plus);
    QFETCH(QString, code);
    QFETCH(quint32, signedChecksum);
    QFETCH(quint32, checksum);
    QVERIFY(writeFile(m_installer, signedWindowsInstaller(pe32Plus, signedChecksum)));
    QCOMPARE(channelTool({QStringLiteral("get"), m_installer}).out, QStringLiteral("guanwang\n"));

    const Result set = channelTool({QStringLiteral("set"), QStringLiteral("--drop-signature"), m_installer, code});
    QCOMPARE(set.exitCode, 0);
    QVERIFY2(set.out.contains(QStringLiteral("removed the signature")), qPrintable(set.out));

    // The unsigned file the publisher built, with the new code.
    SyntheticPe unsignedPe;
    unsignedPe.pe32Plus = pe32Plus;
    // bytes() fills the rest of the buffer with zeros, so for "abc" the comparison also fails if
    // the last letters of "guanwang" are left behind.
    unsignedPe.buffer = code.toUtf8();
    unsignedPe.checksum = checksum;
    QCOMPARE(contents(m_installer), unsignedPe.bytes());
    QCOMPARE(channelTool({QStringLiteral("get"), m_installer}).out, code + QLatin1Char('\n'));
}

// The first two rows are refused because the option is absent, the last two in spite of it, since
// the table does not end exactly where the file does.
void TestChannel::signedRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dropSignature");
    QTest::addColumn<QString>("message");
    const QString breaks = QStringLiteral("is signed, and writing the channel would break its signature");
    const QByteArray signedPe = signedWindowsInstaller(true, 0x1234);
    QTest::newRow("signed") << signedPe << false << breaks;
    // A zero checksum does not make the file count as unsigned.
    QTest::newRow("signed PE32 without a checksum") << signedWindowsInstaller(false, 0) << false << breaks;
    QTest::newRow("data after the certificate table")
        << signedPe + "trailer" << true << "is not at the end of the file";
    // The directory still claims a table up to offset 1096, but the file now ends at 1095.
    QTest::newRow("certificate table past the end")
        << signedPe.left(signedPe.size() - 1) << true << "not a complete PE executable";
}

void TestChannel::signedRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dropSignature);
    QFETCH(QString, message);
    QVERIFY(writeFile(m_installer, bytes));
    QStringList arguments{QStringLiteral("set"), m_installer, QStringLiteral("abc")};
    // Index 1 puts the option between "set" and the path, the same order dropSignature() uses.
    if (dropSignature)
        arguments.insert(1, QStringLiteral("--drop-signature"));

    const Result set = channelTool(arguments);
    QCOMPARE(set.exitCode, 1);
    QVERIFY2(set.err.contains(message), qPrintable(set.err));
    // A refusal must leave the signed file exactly as it was, signature included.
    QCOMPARE(contents(m_installer), bytes);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("TarvikInstaller")});
}

// Checks the patch from the other side: the installer itself has to start and report the new code,
// not just the tool that wrote it.
void TestChannel::patchedInstallerReadsItsChannel()
{
    QCOMPARE(channelTool({QStringLiteral("set"), m_installer, QStringLiteral("abc")}).exitCode, 0);
    TestEnvironment::isolate(m_dir->filePath(QStringLiteral("env")));
    // A snapshot of the variables, taken after isolate() so that whatever that call changes in
    // this process's environment reaches the installer too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Release builds trace only on request.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    // An empty "/DIR=" stops the silent run right after start-up.
    const Result run = runProgram(m_installer, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=")}, env);
    // The stopped run ends with 1, so here 1 is the expected result. A crash or timeout would give
    // -1.
    QCOMPARE(run.exitCode, 1);
    // The quotes are part of the match, so a code with leftovers such as "abcwang" would not pass.
    QVERIFY2(run.err.contains(QStringLiteral("channel : \"abc\"")), qPrintable(run.err));
}

void TestChannel::keepsModeAndOwner_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::newRow("read-only") << 0555u << false;
    QTest::newRow("owner only") << 0700u << false;
    QTest::newRow("another owner's read-only file") << 0444u << true;
}

void TestChannel::keepsModeAndOwner()
{
    QFETCH(uint, mode);
    QFETCH(bool, otherOwner);
    // Only root can give a file to another owner and write to one without write permission. Other
    // users skip the test.
    if (::geteuid() != 0)
        QSKIP("patching a read-only file or another owner's file needs root");
    const QByteArray path = QFile::encodeName(m_installer);
    // Any id other than root's 0 would do. A number needs no account of a certain name on the
    // machine.
    const uid_t owner = otherOwner ? 65534 : ::geteuid();
    const gid_t group = otherOwner ? 65534 : ::getegid();
    QCOMPARE(::chown(path.constData(), owner, group), 0);
    QCOMPARE(::chmod(path.constData(), mode), 0);

    QCOMPARE(channelTool({QStringLiteral("set"), m_installer, QStringLiteral("abc")}).exitCode, 0);

    QCOMPARE(channelTool({QStringLiteral("get"), m_installer}).out, QStringLiteral("abc\n"));
    struct stat after = {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    // st_mode also holds the file type: a regular file of mode 0555 reports 0100555. The mask
    // keeps just the permission and special bits.
    QCOMPARE(uint(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, group);
}

QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"
