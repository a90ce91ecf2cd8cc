/*
 * Finds a place for a private folder and later deletes it with everything in it. makeWorkFolder
 * keeps the first base where tryBase can both make and open a folder. The caller passes that path
 * and descriptor on to removeWorkFolder, which closes the descriptor, so it must not be used or
 * closed afterwards.
 */
#include "workfolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* A program unpacked onto a noexec mount could not be started. */
static int allowsPrograms(const char *base)
{
    struct statvfs info;
    return statvfs(base, &info) == 0 && !(info.f_flag & ST_NOEXEC);
}

static int tryBase(const char *base, char *path, size_t pathSize)
{
    if (!base || base[0] != '/' || !allowsPrograms(base))
        return -1;
    /* A result equal to pathSize already means the name was cut, since the final NUL needs a byte
       too; mkdtemp needs the XXXXXX intact at the end. */
    const int written = snprintf(path, pathSize, "%s/tarvik-setup-XXXXXX", base);
    if (written < 0 || (size_t)written >= pathSize || !mkdtemp(path))
        return -1;
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        rmdir(path);
    return folder;
}

int makeWorkFolder(char *path, size_t pathSize)
{
    char cache[4096] = "";
    const char *cacheHome = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    if (cacheHome && cacheHome[0] == '/')
        snprintf(cache, sizeof cache, "%s", cacheHome);
    else if (home && home[0] == '/')
        snprintf(cache, sizeof cache, "%s/.cache", home);
    /* The cache folder may not exist yet on a fresh account. */
    if (cache[0])
        mkdir(cache, 0700);
    const char *tmp = getenv("TMPDIR");
    /* A NULL here is skipped by tryBase, which also turns down a relative runtime folder. */
    const char *bases[] = {getenv("XDG_RUNTIME_DIR"), cache[0] ? cache : NULL, tmp && tmp[0] == '/' ? tmp : NULL,
                           "/tmp"};
    for (size_t i = 0; i < sizeof bases / sizeof bases[0]; ++i) {
        const int folder = tryBase(bases[i], path, pathSize);
        if (folder >= 0)
            return folder;
    }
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
