/*
 * Writes a file into a user's folder with that user's rights, from a process running as root.
 * writeFileAsUser() gathers everything in a Job and runInChild() forks; the child drops its rights
 * in runAsUser() and writes through writeInFolder(). The child's exit code is 0 or an errno value,
 * which the parent turns into the error text. Accounts come from the function given to
 * setAccountLookup() or, when none is set, from the system's user database.
 */
#include "useraccount.h"

#include "directoryhandle.h"
#include "posixfiles.h"
#include "systemfolders.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {

namespace {

AccountLookup g_lookup = nullptr;

std::optional<UserAccount> systemAccount(const QByteArray &name)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system names no size, hence the default.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown name is not an error for getpwnam_r(): it returns 0 and leaves found null.
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    // The strings of the entry live in buffer, so the home folder is decoded into a QString of its
    // own before buffer goes away.
    UserAccount account{found->pw_uid, found->pw_gid, {}, QFile::decodeName(found->pw_dir)};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups the call returns -1 and sets count to the number needed, which
    // sizes the second attempt.
    if (::getgrouplist(name.constData(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        ::getgrouplist(name.constData(), found->pw_gid, groups.data(), &count);
    }
    // count now says how many groups were stored; with 3 groups the other 61 zero entries, which
    // would mean group 0, are cut off.
    groups.resize(size_t(qMax(count, 0)));
    account.groups.assign(groups.begin(), groups.end());
    return account;
}

// Everything the child needs, prepared before the fork: between fork and
// _exit a threaded process may only make plain system calls.
struct Job
{
    QByteArray dir;
    QByteArray name;
    QByteArray temporary;
    QByteArray content;
    mode_t mode;
    uid_t userId;
    gid_t groupId;
    std::vector<gid_t> groups;
};

int writeAll(int fd, const QByteArray &content)
{
    // write() may take only a part: if 4096 of 10000 bytes went out, the next round starts at
    // 4096. An EINTR adds nothing and the loop tries again.
    for (qint64 done = 0; done < content.size();) {
        const ssize_t written = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno != EINTR)
            return errno;
        done += qMax<ssize_t>(written, 0);
    }
    return 0;
}

int writeInFolder(int dir, const Job &job)
{
    // O_EXCL refuses a name that already exists, even as a link, and 0600 keeps the unfinished
    // file closed to other users.
    const int fd = ::openat(dir, job.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int result = writeAll(fd, job.content);
    // fchmod() sets the exact mode, which the umask would have cut down in openat(). Syncing
    // before the rename keeps the final name from standing for data that has not been written out.
    if (result == 0 && (::fchmod(fd, job.mode) != 0 || ::fsync(fd) != 0))
        result = errno;
    // An earlier error is kept, as it is the one that explains the failure.
    if (::close(fd) != 0 && result == 0)
        result = errno;
    // The rename replaces an existing file in one step, so a reader finds either the old content
    // or the whole new one.
    if (result == 0 && ::renameat(dir, job.temporary.constData(), dir, job.name.constData()) != 0)
        result = errno;
    if (result != 0)
        ::unlinkat(dir, job.temporary.constData(), 0);
    return result;
}

// Runs in the child: drops to the user for good, then checks and writes
// through the folder it opened, so a folder swapped afterwards changes nothing.
int runAsUser(const Job &job)
{
    // The user id must go last: once it is dropped, the process may no longer change its groups.
    if (::setgroups(job.groups.size(), job.groups.data()) != 0 || ::setgid(job.groupId) != 0
        || ::setuid(job.userId) != 0)
        return errno;
    // Getting root back has to fail; if it succeeds, the drop was not permanent and nothing may be
    // written.
    if (job.userId != 0 && ::setuid(0) == 0)
        return EPERM;
    const int dir = ::open(job.dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Linux answers ENOTDIR when O_DIRECTORY and O_NOFOLLOW meet a link, so it is reported as
    // ELOOP.
    if (dir < 0)
        return errno == ENOTDIR ? ELOOP : errno;
    struct stat status = {};
    int result = ::fstat(dir, &status) != 0 ? errno : 0;
    // Only the user's own folder: a folder someone else lets the user write
    // to is not where that user's shortcut belongs.
    if (result == 0 && status.st_uid != job.userId)
        result = EPERM;
    if (result == 0)
        result = writeInFolder(dir, job);
    ::close(dir);
    return result;
}

bool runInChild(const Job &job, QString *error)
{
    const pid_t child = ::fork();
    if (child < 0) {
        *error = errnoText(errno);
        return false;
    }
    // _exit() skips the exit handlers and stream buffers copied from the parent. Linux errno
    // values fit in the eight bits an exit code keeps.
    if (child == 0)
        ::_exit(runAsUser(job));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = errnoText(errno);
            return false;
        }
    }
    // A child ended by a signal has no exit code and is reported as EINTR.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
    if (code != 0)
        *error = errnoText(code);
    return code == 0;
}

} // namespace

std::optional<UserAccount> lookUpAccount(const QByteArray &name)
{
    return g_lookup ? g_lookup(name) : systemAccount(name);
}

void setAccountLookup(AccountLookup lookup)
{
    g_lookup = lookup;
}

std::optional<UserAccount> sudoUser()
{
    const QByteArray name = qgetenv("SUDO_USER");
    if (!isPrivileged() || name.isEmpty())
        return std::nullopt;
    return lookUpAccount(name);
}

bool writeFileAsUser(const UserAccount &account, const QString &dir, const QString &name, const QByteArray &content,
                     FileMode mode, QString *error)
{
    Job job;
    job.name = QFile::encodeName(name);
    // A slash would let the name lead out of the folder whose owner the child checks.
    if (job.name.isEmpty() || job.name.contains('/')) {
        *error = errnoText(EINVAL);
        return false;
    }
    job.dir = QFile::encodeName(dir);
    // Short: it must fit beside the longest name the folder allows.
    job.temporary = ".tarvik-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    job.content = content;
    job.mode = permissionBits(mode);
    job.userId = account.userId;
    job.groupId = account.groupId;
    job.groups.assign(account.groups.begin(), account.groups.end());
    // The list given to setgroups() holds at least the account's primary group.
    if (job.groups.empty())
        job.groups.push_back(account.groupId);
    return runInChild(job, error);
}

} // namespace Platform
