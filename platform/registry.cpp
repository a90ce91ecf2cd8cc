/*
 * Keeps registry keys and values in one INI file per view, through a QSettings object opened by
 * the constructor. A key path becomes a group and a value becomes a string with its type tag in
 * front, which value() turns back into text or a number. The setters and remove() finish in
 * commit(), which writes the file and reports whether that worked.
 */
#include "registry.h"

#include "systemfolders.h"

#include <QDir>
#include <QSettings>

namespace Platform {

namespace {

// Values keep their registry type in the INI file, the way .reg exports do.
const QString kStringTag = QStringLiteral("sz:");
// Eight hex digits follow the tag: 255 is stored as "dword:000000ff".
const QString kDwordTag = QStringLiteral("dword:");

QString viewFileName(RegistryView view)
{
    return view == RegistryView::Bits32 ? QStringLiteral("registry32.ini")
                                        : QStringLiteral("registry64.ini");
}

// QSettings reads '\\' in a key as a group separator; spell it out as '/'.
QString groupOf(const QString &keyPath)
{
    QString group = keyPath;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Callers append '/' and the value name, so a separator left at the end would be doubled.
    while (group.endsWith(QLatin1Char('/')))
        group.chop(1);
    return group;
}

} // namespace

QString RegistryKey::storageDirectory()
{
    const QByteArray moved = qgetenv("TARVIK_REGISTRY_DIR");
    if (!moved.isEmpty())
        return QString::fromLocal8Bit(moved);
    return isPrivileged() ? QStringLiteral("/var/lib/tarvik/registry")
                          : dataHome() + QStringLiteral("/tarvik/registry");
}

RegistryKey::RegistryKey(const QString &keyPath, RegistryView view)
    : m_group(groupOf(keyPath))
{
    const QString dir = storageDirectory();
    // The result is not looked at here; a folder that cannot be made shows up when commit() fails
    // to write.
    QDir().mkpath(dir);
    m_settings = std::make_unique<QSettings>(dir + QLatin1Char('/') + viewFileName(view),
                                             QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    m_settings->setIniCodec("UTF-8");
#endif
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::contains(const QString &name) const
{
    // A value without a known tag, or with a malformed number, counts as absent.
    return value(name).isValid();
}

QVariant RegistryKey::value(const QString &name) const
{
    const QString raw = m_settings->value(m_group + QLatin1Char('/') + name).toString();
    if (raw.startsWith(kStringTag))
        return raw.mid(kStringTag.size());
    if (raw.startsWith(kDwordTag)) {
        // toUInt() returns 0 for bad digits, and only ok tells that from a stored 0: "dword:xyz"
        // gives an invalid QVariant.
        bool ok = false;
        const quint32 number = raw.mid(kDwordTag.size()).toUInt(&ok, 16);
        return ok ? QVariant(number) : QVariant();
    }
    return {};
}

QStringList RegistryKey::valueNames() const
{
    // The group must be closed again, or it would be put in front of the full paths the other
    // methods use. childKeys() lists the values directly in this key, not those of its subkeys.
    m_settings->beginGroup(m_group);
    const QStringList names = m_settings->childKeys();
    m_settings->endGroup();
    return names;
}

bool RegistryKey::setString(const QString &name, const QString &data)
{
    m_settings->setValue(m_group + QLatin1Char('/') + name, QString(kStringTag + data));
    return commit();
}

bool RegistryKey::setDword(const QString &name, quint32 data)
{
    m_settings->setValue(m_group + QLatin1Char('/') + name,
                         QString(kDwordTag + QStringLiteral("%1").arg(data, 8, 16, QLatin1Char('0'))));
    return commit();
}

bool RegistryKey::remove()
{
    // This takes the subkeys along. With an empty group, QSettings removes every entry in the
    // file.
    m_settings->remove(m_group);
    return commit();
}

bool RegistryKey::commit()
{
    // sync() writes pending changes out now and also picks up what other processes have changed in
    // the file.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace Platform
