/*
 * Runs the real installer silently against a throwaway tree and checks what it leaves behind:
 * registry values, shortcuts, its own small files and its log. A fresh tree is built before each
 * test and dropped after it, so the tests share no state on disk. Each test first prepares its
 * starting state, then calls install(), then reads the results. The expected size comes from the
 * files just installed, so it can be worked out only after install() has returned.
 */
#include "installationtree.h"

#include "platform/registry.h"
#include "settings.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

// Bytes of the payload files, i.e. everything the installer writes except
// its own two small files.
quint64 payloadBytes(const QString &installDir)
{
    const QStringList own{QStringLiteral("user.ini"), QStringLiteral("MyAppName.txt")};
    quint64 total = 0;
    QDirIterator it(installDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Both conditions must hold: a payload file called user.ini in a subfolder still counts,
        // as the installer's own two lie directly in the installation folder.
        if (!(it.fileInfo().dir() == QDir(installDir) && own.contains(it.fileName())))
            total += quint64(it.fileInfo().size());
    }
    return total;
}

} // namespace

class TestSilentRegistration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void silentInstallationRegisters();
    void patchedChannelReachesEveryCopy();

private:
    void install(const QString &installer);

    std::unique_ptr<InstallationTree> m_tree;
    QString m_installDir;
};

void TestSilentRegistration::init()
{
    m_tree = std::make_unique<InstallationTree>();
    QVERIFY(m_tree->isValid());
    m_installDir = m_tree->path(QStringLiteral("Program Files/Zelto"));
    // QProcess cannot start a program in a working directory that does not exist, so the folder
    // has to be there before install() uses it.
    QVERIFY(QDir().mkpath(m_tree->path(QStringLiteral("run"))));
}

void TestSilentRegistration::cleanup()
{
    m_tree.reset();
}

// Runs a silent installation with the log in the tree's "run" folder.
void TestSilentRegistration::install(const QString &installer)
{
    QProcess process;
    process.setWorkingDirectory(m_tree->path(QStringLiteral("run")));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The arguments go as a list without a shell, so the space in "Program Files" needs no quotes.
    process.start(installer,
                  {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + m_installDir, QStringLiteral("/DEBUG")});
    // This is also false when the process could not be started, so a missing installer fails here
    // and not at the exit code.
    QVERIFY2(process.waitForFinished(120000), "the installer did not finish");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestSilentRegistration::silentInstallationRegisters()
{
    // Planting an old entry first makes the later check for an empty key prove a removal; without
    // it the key would be empty anyway.
    QVERIFY(RegistryKey(kOldUninstallKey, RegistryView::Bits64)
                .setString(QStringLiteral("DisplayName"), QStringLiteral("old")));

    install(QStringLiteral(INSTALLER_PATH));

    const QString native = QDir::toNativeSeparators(m_installDir);
    // EstimatedSize is in whole KiB, rounded down: 5000 payload bytes give 4. The QString(...)
    // around a concatenation yields a real string for QVariant even where + builds a lazy string
    // expression.
    const QVariantMap expected{
        {QStringLiteral("NoRepair"), quint32(1)},
        {QStringLiteral("NoModify"), quint32(1)},
        {QStringLiteral("DisplayName"), QStringLiteral("泽托加速器")},
        {QStringLiteral("DisplayIcon"), QString(native + QStringLiteral("/zelto.exe,0"))},
        {QStringLiteral("DisplayVersion"), QStringLiteral("1.0.2.3")},
        {QStringLiteral("InstallLocation"), native},
        {QStringLiteral("UninstallString"), QString(QLatin1Char('"') + native + QStringLiteral("/Uninstall.exe\""))},
        {QStringLiteral("Publisher"), QStringLiteral("岚谷网络科技有限公司")},
        {QStringLiteral("EstimatedSize"), quint32(payloadBytes(m_installDir) / 1024)},
        {QStringLiteral("HelpLink"), QString::fromUtf8(Settings::publisherHomeUrl)},
    };
    const RegistryKey entry(kUninstallKey, RegistryView::Bits64);
    verifyKeyValues(entry, expected);
    // The entry names programs that the payload brought.
    QVERIFY(QFileInfo(m_installDir + QStringLiteral("/zelto.exe")).isFile());
    QVERIFY(QFileInfo(m_installDir + QStringLiteral("/Uninstall.exe")).isFile());

    for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64})
        QCOMPARE(RegistryKey(kChannelKey, view).value(QStringLiteral("src_channel")),
                 QVariant(QStringLiteral("guanwang")));
    QVERIFY(RegistryKey(kOldUninstallKey, RegistryView::Bits64).valueNames().isEmpty());
    QVERIFY(desktopFilesIn(m_tree->autoStartDir()).isEmpty());
    for (const QString &file : {m_tree->desktopShortcut(), m_tree->menuShortcut()})
        verifyValidDesktopEntry(file);
    // Compared byte for byte: CRLF follows the section line, and nothing follows the value.
    QCOMPARE(readAll(m_installDir + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=guanwang"));
    QCOMPARE(readAll(m_installDir + QStringLiteral("/MyAppName.txt")),
             QFileInfo(QStringLiteral(INSTALLER_PATH)).fileName().toUtf8());

    const QStringList log = logMessages(m_tree->path(QStringLiteral("run/TarvikInstaller.log")));
    const int begin = log.indexOf(QStringLiteral("静默安装开始"));
    const int end = log.indexOf(QStringLiteral("静默安装完成"));
    // end > begin also rules out a missing end message, whose index would be -1.
    QVERIFY(begin >= 0 && end > begin);
    const QStringList worker{QStringLiteral("设置当前路径成功"), QStringLiteral("资源初始化完成"),
                             QStringLiteral("资源卸载完成"),     QStringLiteral("还原当前路径成功"),
                             QStringLiteral("注册表设置完成"),   QStringLiteral("快捷方式创建完成"),
                             QStringLiteral("释放字体文件失败"), QStringLiteral("额外文件创建完成")};
    // Takes the messages strictly between the two markers: with begin 2 and end 11 these are the
    // eight from index 3 on. Order and number must match, so one extra message fails the test.
    QCOMPARE(log.mid(begin + 1, end - begin - 1), worker);
}

void TestSilentRegistration::patchedChannelReachesEveryCopy()
{
    // A downloaded installer rarely keeps the build's name; the file tells which.
    const QString installer = m_tree->path(QStringLiteral("ZeltoSetup_abc"));
    // The channel tool changes the file it is given, so it gets a copy and the other test keeps an
    // unpatched installer.
    QVERIFY(QFile::copy(QStringLiteral(INSTALLER_PATH), installer));
    QCOMPARE(
        QProcess::execute(QStringLiteral(CHANNEL_TOOL_PATH), {QStringLiteral("set"), installer, QStringLiteral("abc")}),
        0);

    install(installer);

    for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64})
        QCOMPARE(RegistryKey(kChannelKey, view).value(QStringLiteral("src_channel")), QVariant(QStringLiteral("abc")));
    QCOMPARE(readAll(m_installDir + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=abc"));
    QCOMPARE(readAll(m_installDir + QStringLiteral("/MyAppName.txt")), QByteArray("ZeltoSetup_abc"));
}

QTEST_GUILESS_MAIN(TestSilentRegistration)
#include "tst_silentregistration.moc"
