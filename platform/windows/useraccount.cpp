#include "useraccount.h"

#include "directoryhandle.h"

namespace Platform {

namespace {

AccountLookup g_lookup = nullptr;

} // namespace

// Nothing here acts for another account (there is no sudo), so nothing
// looks one up; tests may stand in all the same.
std::optional<UserAccount> lookUpAccount(const QByteArray &name)
{
    return g_lookup ? g_lookup(name) : std::nullopt;
}

void setAccountLookup(AccountLookup lookup)
{
    g_lookup = lookup;
}

// No sudo: per-machine and per-user runs write as the user who runs them.
std::optional<UserAccount> sudoUser()
{
    return std::nullopt;
}

bool writeFileAsUser(const UserAccount &account, const QString &dir, const QString &name, const QByteArray &content,
                     FileMode mode, QString *error)
{
    Q_UNUSED(account)
    Q_UNUSED(dir)
    Q_UNUSED(name)
    Q_UNUSED(content)
    Q_UNUSED(mode)
    *error = errorText(FileError::NotPermitted);
    return false;
}

} // namespace Platform
