#include "registry.h"

#include "widetext.h"

#include "systemfolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringList>

#include <vector>

#include <windows.h>

namespace Platform {

namespace {

const QString kMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE\\");
const QString kUserRoot = QStringLiteral("HKEY_CURRENT_USER\\");

// The view is always named: a 64-bit build must still reach the 32-bit
// program's keys under Wow6432Node, and a 32-bit one the native keys.
REGSAM viewFlag(RegistryView view)
{
    return view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Where a key lives: HKEY_LOCAL_MACHINE stands for the per-machine place, so
// without elevation the key lands in HKEY_CURRENT_USER, as the installation
// goes to the user's own folders.
struct KeyLocation
{
    HKEY root = nullptr;
    QString subKey;
    REGSAM view = 0;
};

// TARVIK_REGISTRY_DIR moves the whole registry, as it does on Linux: to a
// key of the current user named after that folder, one subkey per view, so
// that each test has a registry of its own.
QString movedRegistryKey(RegistryView view)
{
    const QString dir = RegistryKey::storageDirectory();
    if (dir.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash(dir.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("Software\\Tarvik\\MovedRegistry\\") + QString::fromLatin1(digest)
           + (view == RegistryView::Bits32 ? QStringLiteral("\\32\\") : QStringLiteral("\\64\\"));
}

KeyLocation locate(const QString &keyPath, RegistryView view)
{
    QString path = keyPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    const bool machine = path.startsWith(kMachineRoot, Qt::CaseInsensitive);
    if (!machine && !path.startsWith(kUserRoot, Qt::CaseInsensitive))
        return {};
    const QString moved = movedRegistryKey(view);
    if (!moved.isEmpty())
        return {HKEY_CURRENT_USER, moved + path, 0};
    const QString subKey = path.mid(machine ? kMachineRoot.size() : kUserRoot.size());
    return {machine && isPrivileged() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subKey, viewFlag(view)};
}

// An open key, closed with its scope.
class OpenKey
{
public:
    OpenKey() = default;
    ~OpenKey()
    {
        if (handle)
            RegCloseKey(handle);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;

    HKEY handle = nullptr;
};

LSTATUS openKey(const KeyLocation &location, REGSAM access, OpenKey *key)
{
    if (!location.root || location.subKey.isEmpty())
        return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExW(location.root, wideText(location.subKey), 0, access | location.view, &key->handle);
}

LSTATUS setValue(HKEY key, const QString &name, const QVariant &data)
{
    if (data.userType() == QMetaType::UInt) {
        const DWORD number = data.toUInt();
        return RegSetValueExW(key, wideText(name), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                              sizeof number);
    }
    const QString text = data.toString();
    return RegSetValueExW(key, wideText(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(wideText(text)),
                          DWORD((text.size() + 1) * sizeof(wchar_t)));
}

QVariant stringValue(HKEY key, const QString &name, DWORD size)
{
    QString text(int(size / sizeof(wchar_t)), Qt::Uninitialized);
    if (RegGetValueW(key, nullptr, wideText(name), RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return {};
    // The size counts the terminating zero, which RegGetValueW always adds.
    text.truncate(qMax(0, int(size / sizeof(wchar_t)) - 1));
    return text;
}

} // namespace

RegistryKey::RegistryKey(const QString &keyPath, RegistryView view)
    : m_group(keyPath)
    , m_view(view)
{
}

RegistryKey::~RegistryKey() = default;

// The real registry unless TARVIK_REGISTRY_DIR moves it (tests always do).
QString RegistryKey::storageDirectory()
{
    const QString moved = qEnvironmentVariable("TARVIK_REGISTRY_DIR");
    return moved.isEmpty() ? QString()
                           : QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(moved).absoluteFilePath()));
}

bool RegistryKey::contains(const QString &name) const
{
    return value(name).isValid();
}

QVariant RegistryKey::value(const QString &name) const
{
    OpenKey key;
    if (openKey(locate(m_group, m_view), KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(key.handle, nullptr, wideText(name), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &size)
        != ERROR_SUCCESS)
        return {};
    if (type != REG_DWORD)
        return stringValue(key.handle, name, size);
    DWORD number = 0;
    size = sizeof number;
    if (RegGetValueW(key.handle, nullptr, wideText(name), RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS)
        return {};
    return quint32(number);
}

QStringList RegistryKey::valueNames() const
{
    QStringList names;
    OpenKey key;
    if (openKey(locate(m_group, m_view), KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    // A value name has at most 16383 characters.
    std::vector<wchar_t> buffer(16384);
    for (DWORD index = 0;; ++index) {
        DWORD length = DWORD(buffer.size());
        if (RegEnumValueW(key.handle, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        names << QString::fromWCharArray(buffer.data(), int(length));
    }
    return names;
}

bool RegistryKey::setValues(const QList<QPair<QString, QVariant>> &values)
{
    m_error.clear();
    const KeyLocation location = locate(m_group, m_view);
    OpenKey key;
    LSTATUS status =
        location.root ? RegCreateKeyExW(location.root, wideText(location.subKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE | location.view, nullptr, &key.handle, nullptr)
                      : LSTATUS(ERROR_INVALID_PARAMETER);
    for (auto value = values.cbegin(); status == ERROR_SUCCESS && value != values.cend(); ++value)
        status = setValue(key.handle, value->first, value->second);
    // Every write reaches the disk before the call returns.
    if (status == ERROR_SUCCESS)
        status = RegFlushKey(key.handle);
    if (status != ERROR_SUCCESS)
        m_error = qt_error_string(int(status));
    return status == ERROR_SUCCESS;
}

bool RegistryKey::remove()
{
    m_error.clear();
    const KeyLocation location = locate(m_group, m_view);
    LSTATUS status = ERROR_SUCCESS;
    {
        // RegDeleteTreeW names no view: open the key in its view, empty it,
        // then delete the key itself there.
        OpenKey key;
        status = openKey(location, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS)
            status = RegDeleteTreeW(key.handle, nullptr);
    }
    if (status == ERROR_SUCCESS)
        status = RegDeleteKeyExW(location.root, wideText(location.subKey), location.view, 0);
    // What is not there counts as removed.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS)
        m_error = qt_error_string(int(status));
    return status == ERROR_SUCCESS;
}

QString RegistryKey::errorString() const
{
    return m_error;
}

} // namespace Platform
