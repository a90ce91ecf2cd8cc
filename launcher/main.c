/* The one file people download: this static program with the installer, its
 * libraries, plugins and font appended as one compressed bundle. It unpacks
 * them into a private folder, runs the installer there and removes the folder
 * when the installer ends, passing its exit code on. */
#include "channelpatch.h"
#include "display.h"
#include "launcher.h"
#include "unpack.h"
#include "workfolder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* The download's channel: patched in this file by tarvik-channel, found by
 * name in the dynamic symbol table, and copied into the unpacked installer. */
__attribute__((used, visibility("default"))) char channelCode[24] = "guanwang";

static sigset_t forwarded;

void launcherError(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("TarvikInstaller: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

/* The signals that end the installer are held from the start: while
 * unpacking they are polled, later they are passed on. */
static int stopRequested(void)
{
    sigset_t pending;
    sigpending(&pending);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&forwarded, sig) == 1 && sigismember(&pending, sig) == 1)
            return sig;
    }
    return 0;
}

/* Ends the launcher by the signal, as it would have without holding it. */
static int endBySignal(int sig)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    signal(sig, SIG_DFL);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    return 128 + sig;
}

/* Ends the launcher as the installer ended: same code, or the same signal. */
static int endLike(int status)
{
    if (WIFSIGNALED(status))
        return endBySignal(WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : kLauncherStartFailed;
}

static int wantsWindow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "/VERYSILENT") == 0)
            return 0;
    }
    return 1;
}

/* Says why not when no X server can take the window. */
static int windowCanOpen(void)
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display) {
        launcherError("no X display to open the window on (DISPLAY is not set; on a Wayland desktop "
                      "the window needs XWayland). Add /VERYSILENT to install without a window.");
        return 0;
    }
    if (!displayAnswers(display)) {
        launcherError("no X server answers on the display %s to open the window on. "
                      "Add /VERYSILENT to install without a window.", display);
        return 0;
    }
    return 1;
}

/* The bundle's place, from the trailer at the end of the file. */
static int findBundle(int self, uint64_t *offset, uint64_t *size)
{
    unsigned char trailer[LAUNCHER_TRAILER_SIZE];
    const off_t end = lseek(self, 0, SEEK_END);
    if (end < LAUNCHER_TRAILER_SIZE
        || pread(self, trailer, sizeof trailer, end - LAUNCHER_TRAILER_SIZE) != LAUNCHER_TRAILER_SIZE
        || memcmp(trailer, LAUNCHER_MAGIC, LAUNCHER_MAGIC_SIZE) != 0)
        return 0;
    *offset = 0;
    *size = 0;
    for (int i = 7; i >= 0; --i) {
        *offset = (*offset << 8) | trailer[LAUNCHER_MAGIC_SIZE + i];
        *size = (*size << 8) | trailer[LAUNCHER_MAGIC_SIZE + 8 + i];
    }
    const uint64_t bundleEnd = (uint64_t)end - LAUNCHER_TRAILER_SIZE;
    return *offset <= bundleEnd && *size == bundleEnd - *offset;
}

/* The name the person downloaded, as the bare installer would see its own. */
static const char *ownFileName(const char *exe)
{
    const char *slash = strrchr(exe, '/');
    return slash ? slash + 1 : exe;
}

static int giveChannel(int folder)
{
    const int installer = openat(folder, LAUNCHER_INSTALLER, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    /* Read from memory as loaded: the value patched into the file. */
    char channel[sizeof channelCode];
    const volatile char *patched = channelCode;
    for (size_t i = 0; i < sizeof channel; ++i)
        channel[i] = patched[i];
    const int given = installer >= 0 && patchExportedSymbol(installer, "channelCode", channel, sizeof channel);
    if (installer >= 0)
        close(installer);
    return given;
}

static pid_t startInstaller(const char *folderPath, const char *exe, char **argv)
{
    char installer[PATH_MAX + sizeof LAUNCHER_INSTALLER + 1];
    snprintf(installer, sizeof installer, "%s/%s", folderPath, LAUNCHER_INSTALLER);
    const pid_t child = fork();
    if (child != 0)
        return child;
    sigprocmask(SIG_UNBLOCK, &forwarded, NULL);
    setenv(LAUNCHER_FILE_VARIABLE, ownFileName(exe), 1);
    execv(installer, argv);
    launcherError("cannot start the installer %s: %s", installer, strerror(errno));
    _exit(kLauncherStartFailed);
}

/* Passes the held signals on until the installer ends; 1 with its wait
 * status, 0 when its end cannot be known. */
static int superviseInstaller(pid_t child, int *status)
{
    for (;;) {
        const pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child)
            return 1;
        if (ended < 0 && errno != EINTR)
            return 0;
        const int sig = sigwaitinfo(&forwarded, NULL);
        if (sig > 0 && sig != SIGCHLD)
            kill(child, sig);
    }
}

static int unpackAndRun(int self, uint64_t offset, uint64_t size, const char *exe, char **argv)
{
    char folderPath[PATH_MAX];
    const int folder = makeWorkFolder(folderPath, sizeof folderPath);
    if (folder < 0) {
        launcherError("no private folder to unpack into on a file system that allows programs "
                      "(tried $XDG_RUNTIME_DIR, the cache folder, $TMPDIR and /tmp)");
        return kLauncherNoFolder;
    }
    int writeError = 0;
    const enum UnpackResult unpacked = unpackBundle(self, offset, size, folder, stopRequested, &writeError);
    int status = 0;
    int code = 0;
    int stoppedBy = 0;
    if (unpacked == kUnpackInterrupted) {
        stoppedBy = stopRequested();
    } else if (unpacked == kUnpackBundleDamaged || (unpacked == kUnpacked && !giveChannel(folder))) {
        launcherError("the installer inside this file is damaged; download it again");
        code = kLauncherBundleUnreadable;
    } else if (unpacked == kUnpackWriteFailed) {
        launcherError("cannot unpack the installer into %s: %s", folderPath, strerror(writeError));
        code = kLauncherUnpackFailed;
    } else {
        const pid_t child = startInstaller(folderPath, exe, argv);
        if (child < 0) {
            launcherError("cannot start the installer: %s", strerror(errno));
            code = kLauncherStartFailed;
        } else if (!superviseInstaller(child, &status)) {
            launcherError("lost track of the installer: %s", strerror(errno));
            code = kLauncherLostInstaller;
        }
    }
    removeWorkFolder(folderPath, folder);
    if (stoppedBy)
        return endBySignal(stoppedBy);
    return code ? code : endLike(status);
}

int main(int argc, char **argv)
{
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGTERM);
    sigaddset(&forwarded, SIGINT);
    sigaddset(&forwarded, SIGHUP);
    sigaddset(&forwarded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &forwarded, NULL);
    /* An ignored SIGCHLD, inherited from whoever started us, would reap the
     * installer before its exit code could be read. */
    signal(SIGCHLD, SIG_DFL);

    if (wantsWindow(argc, argv) && !windowCanOpen())
        return kLauncherNoDisplay;
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    uint64_t offset = 0;
    uint64_t size = 0;
    if (length <= 0 || self < 0 || !findBundle(self, &offset, &size)) {
        launcherError("cannot read the installer inside this file: %s",
                      self < 0 || length <= 0 ? strerror(errno) : "no bundle at its end");
        return kLauncherBundleUnreadable;
    }
    exe[length] = '\0';
    return unpackAndRun(self, offset, size, exe, argv);
}
