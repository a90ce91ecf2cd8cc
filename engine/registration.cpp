#include "registration.h"

#include "appnamefile.h"
#include "core/installerinfo.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/directoryhandle.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "platform/userreason.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFile>

using Platform::DirectoryHandle;
using Platform::EntryKind;
using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

// An earlier release registered under this GUID; left alone, the list of
// installed programs would show the product twice.
const QString kOldUninstallKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "6E90A4D7-21C3-4B5F-8D6A-C0F3B27E1149_is1");
const QString kAutoStartId = QStringLiteral("electron.app.lanmo");
const QString kAutoLaunchArgument = QStringLiteral("--autoLaunch");
const QString kPublisher = QStringLiteral("岚谷网络科技有限公司");
const QString kUninstaller = QStringLiteral("Uninstall.exe");
// Serves both as the name looked up in the payload list and as the name on disk, so the two uses
// must stay identical.
const QString kFontName = QStringLiteral("MiSans-Regular.ttf");
const QString kFontResource = QStringLiteral(":/res/font/MiSans-Regular.ttf");
const QString kUserIni = QStringLiteral("user.ini");
constexpr Platform::FileMode kFileMode = Platform::FileMode::Regular;

// A font of an earlier run goes; a folder or anything else at its name stays.
bool removeEarlierFont(const DirectoryHandle &dir)
{
    switch (dir.info(kFontName).kind) {
    case EntryKind::Missing:
        // An absent font counts as removed, so a first installation goes on to write its own.
        return true;
    case EntryKind::File:
    case EntryKind::Link:
        return dir.removeFile(kFontName);
    case EntryKind::Directory:
    case EntryKind::Other:
        break;
    }
    return false;
}

QSet<QString> withSlashes(const QStringList &paths)
{
    QSet<QString> set;
    // Each path is a copy, since replace() edits in place; fonts\a.ttf is stored as fonts/a.ttf,
    // and names equal after that merge into one.
    for (QString path : paths)
        set.insert(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
    return set;
}

} // namespace

std::optional<quint32> estimatedSizeKiB(quint64 bytesWritten)
{
    if ((bytesWritten >> 32) > 0x400)
        return std::nullopt;
    // Integer division drops the rest: 3,000,000 bytes give 2929 KiB.
    return quint32(bytesWritten / 1024);
}

// Holds product by reference, so it must outlive this object; the directory and the names are
// copied.
Registration::Registration(const InstallerInfo &product, const QDir &installDir, const QStringList &payloadFiles)
    : m_product(product)
    , m_dir(installDir.absolutePath())
    , m_payloadFiles(withSlashes(payloadFiles))
{
}

bool Registration::run(quint64 bytesWritten, bool autoStart)
{
    m_registryError.clear();
    if (autoStart)
        writeAutoStart();
    writeChannel();
    writeUninstallEntry(bytesWritten);
    removeOldUninstallEntry();
    createShortcuts();
    replaceFont();
    writeExtraFiles();
    return m_registryError.isEmpty();
}

QString Registration::errorText() const
{
    return m_registryError.isEmpty() ? QString()
                                     : QStringLiteral("注册表写入失败: %1").arg(Platform::userReason(m_registryError));
}

void Registration::noteRegistryFailure(const QString &reason)
{
    if (m_registryError.isEmpty())
        m_registryError = reason;
}

void Registration::writeAutoStart() const
{
    QString error;
    // Autostart runs exeName(), whereas the shortcuts and the icon use launchExeName(); keep the
    // two apart.
    if (!Platform::enableAutoStart(kAutoStartId, m_product.displayName(),
                                   m_dir + QLatin1Char('/') + m_product.exeName(), {kAutoLaunchArgument}, &error))
        TARVIK_LOG(QStringLiteral("开机启动设置失败（%1）").arg(error));
}

void Registration::writeChannel()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + m_product.shortName();
    for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
        RegistryKey channel(key, view);
        if (channel.setString(QStringLiteral("src_channel"), m_product.channel()))
            continue;
        TARVIK_LOG(QStringLiteral("渠道写入注册表失败（%1）").arg(channel.errorString()));
        noteRegistryFailure(channel.errorString());
    }
}

void Registration::writeUninstallEntry(quint64 bytesWritten)
{
    QList<QPair<QString, QVariant>> values{
        {QStringLiteral("NoRepair"), quint32(1)},
        {QStringLiteral("NoModify"), quint32(1)},
        {QStringLiteral("DisplayName"), m_product.displayName()},
        {QStringLiteral("DisplayIcon"), QString(nativePath(m_product.launchExeName()) + QStringLiteral(",0"))},
        {QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion()},
        {QStringLiteral("InstallLocation"), QDir::toNativeSeparators(m_dir)},
        {QStringLiteral("UninstallString"), QString(QLatin1Char('"') + nativePath(kUninstaller) + QLatin1Char('"'))},
        {QStringLiteral("Publisher"), kPublisher},
    };
    if (const std::optional<quint32> size = estimatedSizeKiB(bytesWritten))
        values.append({QStringLiteral("EstimatedSize"), *size});
    values.append({QStringLiteral("HelpLink"), QString::fromUtf8(Settings::publisherHomeUrl)});
    RegistryKey key(m_product.uninstallKeyPath(), RegistryView::Bits64);
    if (key.setValues(values)) {
        TARVIK_LOG(QStringLiteral("注册表设置完成"));
        return;
    }
    TARVIK_LOG(QStringLiteral("注册表设置失败（%1）").arg(key.errorString()));
    noteRegistryFailure(key.errorString());
}

void Registration::removeOldUninstallEntry()
{
    RegistryKey old(kOldUninstallKey, RegistryView::Bits64);
    if (old.remove())
        return;
    TARVIK_LOG(QStringLiteral("旧卸载信息删除失败（%1）").arg(old.errorString()));
    noteRegistryFailure(old.errorString());
}

void Registration::createShortcuts() const
{
    const QString target = m_dir + QLatin1Char('/') + m_product.launchExeName();
    QString error;
    const bool desktop =
        Platform::createShortcut(Platform::ShortcutPlace::Desktop, m_product.displayName(), target, &error);
    // Logged before the second call, which reuses the same error string. The menu shortcut is
    // tried even when the desktop one failed.
    if (!desktop)
        TARVIK_LOG(QStringLiteral("桌面快捷方式创建失败（%1）").arg(error));
    const bool menu =
        Platform::createShortcut(Platform::ShortcutPlace::ApplicationsMenu, m_product.displayName(), target, &error);
    if (!menu)
        TARVIK_LOG(QStringLiteral("开始菜单快捷方式创建失败（%1）").arg(error));
    if (desktop && menu)
        TARVIK_LOG(QStringLiteral("快捷方式创建完成"));
}

// The font ships as a resource only in some builds; without it an older copy
// is still removed, so the application never picks up a stale font. A font
// the payload brought was verified with it and stays as it is.
void Registration::replaceFont() const
{
    // The match is exact and covers the whole relative name: MiSans-Regular.ttf at the top of the
    // payload counts, fonts/MiSans-Regular.ttf does not.
    if (m_payloadFiles.contains(kFontName)) {
        TARVIK_LOG(QStringLiteral("字体文件随安装包提供，保留"));
        return;
    }
    const DirectoryHandle dir = DirectoryHandle::open(m_dir);
    if (!dir.isValid() || !removeEarlierFont(dir)) {
        TARVIK_LOG(QStringLiteral("删除原本字体文件失败"));
        return;
    }
    QFile resource(kFontResource);
    // The old copy is already gone here, so a build without the resource fails at open() and ends
    // with no font file, only the log line.
    if (!resource.open(QIODevice::ReadOnly) || !dir.writeFile(kFontName, resource.readAll(), kFileMode)) {
        TARVIK_LOG(QStringLiteral("释放字体文件失败"));
        return;
    }
    TARVIK_LOG(QStringLiteral("释放字体文件完成"));
}

void Registration::writeExtraFiles() const
{
    QStringList failed;
    const DirectoryHandle dir = DirectoryHandle::open(m_dir);
    // The bytes are fixed on every system: CR LF, no final line break.
    const QByteArray userIni = QString(QStringLiteral("[set]\r\nsrc_channel=") + m_product.channel()).toUtf8();
    QString error;
    if (!dir.isValid() || !dir.writeFile(kUserIni, userIni, kFileMode, &error))
        failed << kUserIni + QStringLiteral(": ") + error;
    // Tried whatever happened to user.ini, so one log line can name both files.
    if (!writeAppNameFile(m_dir))
        failed << QStringLiteral("MyAppName.txt");
    if (failed.isEmpty())
        TARVIK_LOG(QStringLiteral("额外文件创建完成"));
    else
        TARVIK_LOG(QStringLiteral("额外文件创建失败（%1）").arg(failed.join(QStringLiteral("; "))));
}

QString Registration::nativePath(const QString &fileName) const
{
    return QDir::toNativeSeparators(m_dir + QLatin1Char('/') + fileName);
}
