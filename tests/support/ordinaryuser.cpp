/*
 * Runs a callback in a forked child that has given up root for another account, and turns the
 * child's exit status into a bool.
 */
#include "ordinaryuser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace OrdinaryUser {

namespace {

const passwd *nobody()
{
    return ::getpwnam("nobody");
}

} // namespace

QString unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("changing to another account needs root");
    if (!nobody())
        return QStringLiteral("no account named nobody");
    return QString();
}

bool run(const std::function<bool()> &body)
{
    const passwd *account = nobody();
    if (!account)
        return false;
    const uid_t userId = account->pw_uid;
    const gid_t groupId = account->pw_gid;
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid go first, since after setuid the child no longer has the right to change
        // them; a failed step skips body and exits 1.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(groupId) == 0 && ::setuid(userId) == 0;
        ::_exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace OrdinaryUser
