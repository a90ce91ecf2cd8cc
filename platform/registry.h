#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QSettings;

namespace Platform {

// The two views of the machine-wide registry that the installer uses.
enum class RegistryView { Bits32, Bits64 };

// One key of the registry, addressed by its Windows path
// ("HKEY_LOCAL_MACHINE\\Software\\Zelto"). Values are typed like REG_SZ and
// REG_DWORD. Every write reaches the backing store before the call returns.
//
// On Linux the registry is one INI file per view in QSettings' format, mode
// 0644, replaced whole and never written through a link. Writers take turns
// on "registry.lock" in the same folder, a file of the registry's user alone
// (another user's is refused); a write that cannot have it within 5 s fails. Root keeps it under /var/lib, a user under
// the XDG data home; TARVIK_REGISTRY_DIR moves it anywhere (tests always set it).
class RegistryKey
{
public:
    RegistryKey(const QString &keyPath, RegistryView view);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    bool contains(const QString &name) const;
    // QString for a string value, quint32 for a DWORD, invalid when missing.
    QVariant value(const QString &name) const;
    QStringList valueNames() const;

    bool setString(const QString &name, const QString &data) { return setValues({{name, data}}); }
    bool setDword(const QString &name, quint32 data) { return setValues({{name, data}}); }
    // Several values in one write: a QString value as REG_SZ, a quint32 as REG_DWORD.
    bool setValues(const QList<QPair<QString, QVariant>> &values);

    // Removes the key with all its values and subkeys, as on Windows.
    bool remove();

    // Why the last write failed.
    QString errorString() const;

    // Directory that holds the registry files of this process.
    static QString storageDirectory();

private:
    void read(const std::function<void(QSettings &)> &use) const;
    bool edit(const std::function<void(QSettings &)> &change);

    QString m_group;
    RegistryView m_view;
    QString m_error;
};

} // namespace Platform
