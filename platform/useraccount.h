#pragma once

#include "filemode.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Platform {

// Who an account is, as far as acting with its rights goes.
struct UserAccount
{
    uint userId = 0;
    uint groupId = 0;
    std::vector<uint> groups; // supplementary groups, the primary one included
    QString home;
};

// The account of that login name in the system's user database.
std::optional<UserAccount> lookUpAccount(const QByteArray &name);

// The user who started a per-machine run through sudo, whose folders get
// that user's files; none without root or sudo.
std::optional<UserAccount> sudoUser();

// Tests stand in for the user database with their own accounts; nullptr
// restores the system's.
using AccountLookup = std::optional<UserAccount> (*)(const QByteArray &name);
void setAccountLookup(AccountLookup lookup);

// Writes content as the whole file name in the folder dir with account's
// rights only (a child process that has dropped to that user does it), so
// root can never do there what that user could not. dir must be a real
// folder (not a link) that account owns. The file is replaced atomically,
// never written through a link at name, and belongs to account.
bool writeFileAsUser(const UserAccount &account, const QString &dir, const QString &name, const QByteArray &content,
                     FileMode mode, QString *error);

} // namespace Platform
