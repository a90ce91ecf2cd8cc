/*
 * Holds the names, channel and install path that a run of the installer works with, in one
 * instance shared by the process. The constructor fixes the names, then looks for an earlier
 * installation's path in the registry and falls back to a default. Of these values only the
 * install path can be changed here later, through setInstallPath(). The free functions at the end
 * judge disk space and use none of this state.
 */
#include "installerinfo.h"

#include "channelcode.h"
#include "platform/diskspace.h"
#include "platform/registry.h"
#include "platform/systemfolders.h"

#include <QDebug>
#include <QGlobalStatic>

namespace {

const QString kInstallLocation = QStringLiteral("InstallLocation");

Q_GLOBAL_STATIC(InstallerInfo, s_instance)

} // namespace

InstallerInfo *InstallerInfo::instance()
{
    // Q_GLOBAL_STATIC gives null once its object has been destroyed.
    if (InstallerInfo *info = s_instance())
        return info;
    // Destroyed at exit: late callers get an empty context instead of a dangling one.
    static InstallerInfo *const detached = new InstallerInfo(Detached{});
    // Never deleted, so it stays valid however late in the exit it is asked for.
    return detached;
}

InstallerInfo::InstallerInfo(QObject *parent)
    : QObject(parent)
    , m_channel(channelFromBuffer(channelCode, kChannelCodeSize))
    , m_productGuid(QStringLiteral("3F6B2C10-5A7E-4E21-9C4D-7B18E0A5D392"))
    , m_shortName(QStringLiteral("Zelto"))
    , m_displayName(QStringLiteral("泽托加速器"))
    , m_exeName(QStringLiteral("zelto.exe"))
    , m_sdkExeName(QStringLiteral("zeltoSdk.exe"))
    , m_launchExeName(QStringLiteral("zelto.exe"))
{
    qDebug() << "channel :" << m_channel;
    // Both arguments read members, the product GUID and the short name, so this has to follow
    // their initialisation.
    m_installPath = previousOrDefaultInstallPath(uninstallKeyPath(),
                                                 Platform::defaultProgramFolder() + QLatin1Char('/') + m_shortName);
}

// Touches neither the registry nor the channel buffer, as it may run while the process is shutting
// down.
InstallerInfo::InstallerInfo(Detached)
    : m_detached(true)
{
}

// More than a lookup: when no location is stored, the key itself is removed before the default is
// returned.
QString InstallerInfo::previousOrDefaultInstallPath(const QString &uninstallKey, const QString &defaultPath)
{
    Platform::RegistryKey key(uninstallKey, Platform::RegistryView::Bits64);
    const QVariant location = key.value(kInstallLocation);
    // Only a missing value counts as not found; a stored empty text is returned as it is.
    if (location.isValid()) {
        qDebug() << "reg64ExeInfo :" << location.toString();
        return location.toString();
    }
    qDebug() << "reg64ExeInfo : reg32ExeInfo not found";
    // A key without a location is a broken earlier entry; drop it.
    key.remove();
    return defaultPath;
}

QString InstallerInfo::installPath() const
{
    return m_installPath;
}

void InstallerInfo::setInstallPath(const QString &path)
{
    // The detached context is shared by late callers, so a path set on it is dropped.
    if (!m_detached)
        m_installPath = path;
}

QString InstallerInfo::channel() const
{
    return m_channel;
}
QString InstallerInfo::productGuid() const
{
    return m_productGuid;
}
QString InstallerInfo::shortName() const
{
    return m_shortName;
}
QString InstallerInfo::displayName() const
{
    return m_displayName;
}
QString InstallerInfo::exeName() const
{
    return m_exeName;
}
QString InstallerInfo::sdkExeName() const
{
    return m_sdkExeName;
}
QString InstallerInfo::launchExeName() const
{
    return m_launchExeName;
}

QString InstallerInfo::uninstallKeyPath() const
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")
           + m_productGuid + QStringLiteral("_is1");
}

bool isAlmostFull(quint64 freeBytes)
{
    // The limit is one byte below 10 MiB: with exactly 10485760 bytes free the disk does not count
    // as almost full.
    return freeBytes <= 10485759;
}

bool isDiskAlmostFull(const std::wstring &path)
{
    const std::optional<quint64> free = Platform::freeBytes(QString::fromStdWString(path));
    // When the free space cannot be determined the answer is false, so an unknown disk is not
    // reported as full.
    return free && isAlmostFull(*free);
}
