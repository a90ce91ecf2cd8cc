#include "workfolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#define WORK_PREFIX "tarvik-setup-"
#define WORK_TEMPLATE WORK_PREFIX "XXXXXX"

/* A program unpacked onto a noexec mount could not be started. */
static int allowsPrograms(const char *base)
{
    struct statvfs info;
    return statvfs(base, &info) == 0 && !(info.f_flag & ST_NOEXEC);
}

/* Only root and this user may rename or replace what is in a folder it
 * passes: owned by one of them, and writable by no one else unless sticky
 * (where others cannot rename what they do not own). */
static int protects(const struct stat *info)
{
    return S_ISDIR(info->st_mode) && (info->st_uid == 0 || info->st_uid == geteuid())
           && (!(info->st_mode & (S_IWGRP | S_IWOTH)) || (info->st_mode & S_ISVTX));
}

/* Whether every folder on the way to real (a path without links) protects
 * the next one. Checked from the root down, each step holds as long as the
 * one above it does, so no one else can swap a folder after its check. */
static int chainIsTrusted(const char *real)
{
    char prefix[PATH_MAX];
    const size_t length = strlen(real);
    if (real[0] != '/' || length >= sizeof prefix)
        return 0;
    for (size_t end = 1; end <= length; ++end) {
        if (end < length && real[end] != '/')
            continue;
        memcpy(prefix, real, end);
        prefix[end] = '\0';
        struct stat info;
        if (lstat(prefix, &info) != 0 || !protects(&info))
            return 0;
    }
    return 1;
}

/* The base's real name in real when no one but root and this user can swap
 * it or what is made in it: a sudo -E root is handed the user's runtime,
 * cache and temporary folders, which that user could swap under it. */
static int baseIsTrusted(const char *base, char *real)
{
    return base && base[0] == '/' && realpath(base, real) && chainIsTrusted(real);
}

/* The folder open as fd, if it is a leftover of a launcher that is gone:
 * this user's, and its lock free. */
static int isLeftover(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
           && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

static void removeContents(int fd);

/* Removes the work folders in base whose launcher (and installer) is gone. */
static void sweep(const char *base)
{
    DIR *dir = opendir(base);
    if (!dir)
        return;
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (strncmp(entry->d_name, WORK_PREFIX, strlen(WORK_PREFIX)) != 0
            || strlen(entry->d_name) != strlen(WORK_TEMPLATE))
            continue;
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (!isLeftover(fd)) {
            close(fd);
            continue;
        }
        /* The lock stays held through fd until the folder is gone. */
        const int contents = dup(fd);
        if (contents >= 0) {
            removeContents(contents);
            unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
        }
        close(fd);
    }
    closedir(dir);
}

/* Makes and locks a folder in the trusted base real; -1 with errno set. */
static int makeIn(const char *real, char *path, size_t pathSize)
{
    const int written = snprintf(path, pathSize, "%s/" WORK_TEMPLATE, real);
    if (written < 0 || (size_t)written >= pathSize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    /* A sweeper may take a fresh folder's lock before its maker does; then
     * the folder is gone or going, and another name is tried. */
    for (int attempt = 0; attempt < 4; ++attempt) {
        snprintf(path, pathSize, "%s/" WORK_TEMPLATE, real);
        if (!mkdtemp(path))
            return -1;
        const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            const int error = errno;
            rmdir(path);
            errno = error;
            return -1;
        }
        struct stat info;
        if (flock(folder, LOCK_EX | LOCK_NB) == 0 && fstat(folder, &info) == 0 && info.st_nlink > 0
            && info.st_uid == geteuid())
            return folder;
        close(folder);
        rmdir(path);
    }
    errno = EAGAIN;
    return -1;
}

/* Descriptors, files or memory running out is said as such, not as "no
 * folder"; the first such reason found is kept. */
static int isResourceError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC || error == EDQUOT;
}

int makeWorkFolder(char *path, size_t pathSize)
{
    char cache[PATH_MAX] = "";
    const char *cacheHome = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    if (cacheHome && cacheHome[0] == '/')
        snprintf(cache, sizeof cache, "%s", cacheHome);
    else if (home && home[0] == '/')
        snprintf(cache, sizeof cache, "%s/.cache", home);
    /* The cache folder may not exist yet on a fresh account; it is made
     * only where it would be ours, never as root in another user's home. */
    char real[PATH_MAX];
    char *slash = strrchr(cache, '/');
    if (slash && slash != cache) {
        *slash = '\0';
        const int parentTrusted = baseIsTrusted(cache, real);
        *slash = '/';
        if (parentTrusted)
            mkdir(cache, 0700);
    }
    const char *tmp = getenv("TMPDIR");
    const char *bases[] = {getenv("XDG_RUNTIME_DIR"), cache[0] ? cache : NULL, tmp && tmp[0] == '/' ? tmp : NULL,
                           "/tmp"};
    enum { kBases = sizeof bases / sizeof bases[0] };
    char trusted[kBases][PATH_MAX];
    for (size_t i = 0; i < kBases; ++i) {
        trusted[i][0] = '\0';
        if (baseIsTrusted(bases[i], trusted[i]) && allowsPrograms(trusted[i]))
            sweep(trusted[i]);
        else
            trusted[i][0] = '\0';
    }
    int reason = 0;
    for (size_t i = 0; i < kBases; ++i) {
        if (!trusted[i][0])
            continue;
        const int folder = makeIn(trusted[i], path, pathSize);
        if (folder >= 0)
            return folder;
        if (!reason && isResourceError(errno))
            reason = errno;
    }
    errno = reason ? reason : ENOENT;
    return -1;
}

/* Empties the folder open as fd; entries are never followed, only unlinked. */
static void removeContents(int fd)
{
    /* On success the stream owns fd and closedir closes it; on failure fd is still ours to close. */
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        /* EISDIR or EPERM is how unlink reports a folder; after any other error the entry is left
           where it is. */
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        const int sub = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            removeContents(sub);
        /* Succeeds only once the recursion has emptied the folder. */
        unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
    }
    closedir(dir);
}

void removeWorkFolder(const char *path, int folder)
{
    removeContents(folder);
    rmdir(path);
}
