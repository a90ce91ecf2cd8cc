#include "registration.h"

#include "appnamefile.h"
#include "core/installerinfo.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

using Platform::RegistryKey;
using Platform::RegistryView;

namespace {

// An earlier release registered under this GUID; left alone, the list of
// installed programs would show the product twice.
const QString kOldUninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "6E90A4D7-21C3-4B5F-8D6A-C0F3B27E1149_is1");
const QString kAutoStartId = QStringLiteral("electron.app.lanmo");
const QString kAutoLaunchArgument = QStringLiteral("--autoLaunch");
const QString kPublisher = QStringLiteral("岚谷网络科技有限公司");
const QString kUninstaller = QStringLiteral("Uninstall.exe");
const QString kFontName = QStringLiteral("MiSans-Regular.ttf");
const QString kFontResource = QStringLiteral(":/res/font/MiSans-Regular.ttf");

// Written whole or not at all: the installed programs read these files.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bytes);
    file.commit();
}

} // namespace

std::optional<quint32> estimatedSizeKiB(quint64 bytesWritten)
{
    if ((bytesWritten >> 32) > 0x400)
        return std::nullopt;
    return quint32(bytesWritten / 1024);
}

Registration::Registration(const InstallerInfo &product, const QDir &installDir)
    : m_product(product)
    , m_dir(installDir.absolutePath())
{
}

void Registration::run(quint64 bytesWritten, bool autoStart) const
{
    if (autoStart)
        writeAutoStart();
    writeChannel();
    writeUninstallEntry(bytesWritten);
    removeOldUninstallEntry();
    createShortcuts();
    replaceFont();
    writeExtraFiles();
}

void Registration::writeAutoStart() const
{
    Platform::enableAutoStart(kAutoStartId, m_product.displayName(),
                              m_dir + QLatin1Char('/') + m_product.exeName(),
                              {kAutoLaunchArgument});
}

void Registration::writeChannel() const
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + m_product.shortName();
    for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64})
        RegistryKey(key, view).setString(QStringLiteral("src_channel"), m_product.channel());
}

void Registration::writeUninstallEntry(quint64 bytesWritten) const
{
    RegistryKey key(m_product.uninstallKeyPath(), RegistryView::Bits64);
    key.setDword(QStringLiteral("NoRepair"), 1);
    key.setDword(QStringLiteral("NoModify"), 1);
    key.setString(QStringLiteral("DisplayName"), m_product.displayName());
    key.setString(QStringLiteral("DisplayIcon"),
                  nativePath(m_product.launchExeName()) + QStringLiteral(",0"));
    key.setString(QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion());
    key.setString(QStringLiteral("InstallLocation"), QDir::toNativeSeparators(m_dir));
    key.setString(QStringLiteral("UninstallString"),
                  QLatin1Char('"') + nativePath(kUninstaller) + QLatin1Char('"'));
    key.setString(QStringLiteral("Publisher"), kPublisher);
    if (const std::optional<quint32> size = estimatedSizeKiB(bytesWritten))
        key.setDword(QStringLiteral("EstimatedSize"), *size);
    key.setString(QStringLiteral("HelpLink"), QString::fromUtf8(Settings::publisherHomeUrl));
    TARVIK_LOG(QStringLiteral("注册表设置完成"));
}

void Registration::removeOldUninstallEntry() const
{
    RegistryKey(kOldUninstallKey, RegistryView::Bits64).remove();
}

void Registration::createShortcuts() const
{
    const QString target = m_dir + QLatin1Char('/') + m_product.launchExeName();
    Platform::createShortcut(Platform::ShortcutPlace::Desktop, m_product.displayName(), target);
    Platform::createShortcut(Platform::ShortcutPlace::ApplicationsMenu, m_product.displayName(),
                             target);
    TARVIK_LOG(QStringLiteral("快捷方式创建完成"));
}

// The font ships as a resource only in some builds; without it an older copy
// is still removed, so the application never picks up a stale font.
void Registration::replaceFont() const
{
    const QString path = m_dir + QLatin1Char('/') + kFontName;
    if (QFile::exists(path) && !QFile::remove(path)) {
        TARVIK_LOG(QStringLiteral("删除原本字体文件失败"));
        return;
    }
    if (!QFile::copy(kFontResource, path)) {
        TARVIK_LOG(QStringLiteral("释放字体文件失败"));
        return;
    }
    // A copy out of the resources is read-only; the application may replace it.
    if (!QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner))
        TARVIK_LOG(QStringLiteral("修改字体文件权限失败"));
    TARVIK_LOG(QStringLiteral("释放字体文件完成"));
}

void Registration::writeExtraFiles() const
{
    // The bytes are fixed on every system: CR LF, no final line break.
    writeWholeFile(m_dir + QStringLiteral("/user.ini"),
                   QString(QStringLiteral("[set]\r\nsrc_channel=") + m_product.channel()).toUtf8());
    writeAppNameFile(m_dir);
    TARVIK_LOG(QStringLiteral("额外文件创建完成"));
}

QString Registration::nativePath(const QString &fileName) const
{
    return QDir::toNativeSeparators(m_dir + QLatin1Char('/') + fileName);
}

void registerInstallation(const QDir &installDir, quint64 bytesWritten, bool autoStart)
{
    Registration(*InstallerInfo::instance(), installDir).run(bytesWritten, autoStart);
}
