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
        if (sig != SIGCHLD && sigismember(&forwarded, sig) == 1 && sigismember(&pending, sig) == 1)
            return sig;
    }
    return 0;
}

/* Every signal that ends a process by default and is sent from outside.
 * Faults (SEGV, BUS, ILL, FPE, TRAP, ABRT, SYS) are left alone: held, a real
 * one would be hidden. XFSZ is held too, so a file-size limit makes write()
 * fail with EFBIG, which is reported, instead of killing the launcher. One
 * its caller ignores (nohup) stays ignored, by the installer too. */
static void holdEndingSignals(void)
{
    static const int ending[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    sigemptyset(&forwarded);
    for (size_t i = 0; i < sizeof ending / sizeof ending[0]; ++i)
        sigaddset(&forwarded, ending[i]);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&forwarded, sig);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        if (sigismember(&forwarded, sig) == 1 && sigaction(sig, NULL, &current) == 0 && current.sa_handler == SIG_IGN)
            sigdelset(&forwarded, sig);
    }
    sigaddset(&forwarded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &forwarded, NULL);
    /* An ignored SIGCHLD, inherited from whoever started us, would reap the
     * installer before its exit code could be read. */
    signal(SIGCHLD, SIG_DFL);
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
    char why[512] = "";
    if (!displayAnswers(display, why, sizeof why)) {
        launcherError("cannot open the window on the display %s: %s. Add /VERYSILENT to install without a "
                      "window.",
                      display, why);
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

/* 1 when the channel was copied into the installer; 0 with errno set when
 * it could not be opened, 0 with errno 0 when it has no channel buffer. */
static int giveChannel(int folder)
{
    const int installer = openat(folder, LAUNCHER_INSTALLER, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (installer < 0) {
        /* Missing, or not a file: the bundle never held a proper one. */
        if (errno == ENOENT || errno == ELOOP || errno == EISDIR)
            errno = 0;
        return 0;
    }
    /* Read from memory as loaded: the value patched into the file. */
    char channel[sizeof channelCode];
    const volatile char *patched = channelCode;
    for (size_t i = 0; i < sizeof channel; ++i)
        channel[i] = patched[i];
    const int given = patchExportedSymbol(installer, "channelCode", channel, sizeof channel);
    close(installer);
    errno = 0;
    return given;
}

/* Started through the descriptor of what was unpacked, not by its name: the
 * folder's name could be renamed away and replaced between the two. The
 * folder's descriptor, and its lock, stay open in the installer so that no
 * later start sweeps the folder away while the installer runs. */
static pid_t startInstaller(int self, int folder, const char *exe, char **argv)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    sigprocmask(SIG_UNBLOCK, &forwarded, NULL);
    setenv(LAUNCHER_FILE_VARIABLE, ownFileName(exe), 1);
    close(self);
    const int flags = fcntl(folder, F_GETFD);
    const int installer = openat(folder, LAUNCHER_INSTALLER, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (flags >= 0 && fcntl(folder, F_SETFD, flags & ~FD_CLOEXEC) == 0 && installer >= 0) {
        extern char **environ;
        fexecve(installer, argv, environ);
    }
    launcherError("cannot start the installer: %s", strerror(errno));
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
    if (folder < 0 && errno != ENOENT) {
        launcherError("cannot make a private folder to unpack into: %s", strerror(errno));
        return kLauncherUnpackFailed;
    }
    if (folder < 0) {
        launcherError("no private folder to unpack into on a file system that allows programs, and that no "
                      "other user can change (tried $XDG_RUNTIME_DIR, the cache folder, $TMPDIR and /tmp)");
        return kLauncherNoFolder;
    }
    int writeError = 0;
    enum UnpackResult unpacked = unpackBundle(self, offset, size, folder, stopRequested, &writeError);
    if (unpacked == kUnpacked && !giveChannel(folder)) {
        unpacked = errno ? kUnpackWriteFailed : kUnpackBundleDamaged;
        writeError = errno;
    }
    int status = 0;
    int code = 0;
    int stoppedBy = 0;
    if (unpacked == kUnpackInterrupted) {
        stoppedBy = stopRequested();
    } else if (unpacked == kUnpackBundleDamaged) {
        launcherError("the installer inside this file is damaged; download it again");
        code = kLauncherBundleUnreadable;
    } else if (unpacked == kUnpackWriteFailed) {
        launcherError("cannot unpack the installer into %s: %s", folderPath, strerror(writeError));
        code = kLauncherUnpackFailed;
    } else {
        const pid_t child = startInstaller(self, folder, exe, argv);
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
    holdEndingSignals();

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
