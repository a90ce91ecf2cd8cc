/* Stands in for the installer inside a test bundle: reports what it was
 * given to the file named by FAKE_INSTALLER_REPORT (its own path, the name
 * it was started by, working directory, process id, channel buffer,
 * arguments, environment), then does what its first argument says:
 * "exit=N", or "wait" for a signal, reported first. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

__attribute__((used, visibility("default"))) char channelCode[24] = "guanwang";

extern char **environ;
static FILE *report;

static void reportSignal(int sig)
{
    fprintf(report, "signal=%d\n", sig);
    fclose(report);
    signal(sig, SIG_DFL);
    raise(sig);
}

int main(int argc, char **argv)
{
    const char *reportPath = getenv("FAKE_INSTALLER_REPORT");
    char path[4096] = "";
    char cwd[4096] = "";
    if (!reportPath || !(report = fopen(reportPath, "w")))
        return 99;
    if (readlink("/proc/self/exe", path, sizeof path - 1) < 0 || !getcwd(cwd, sizeof cwd))
        return 98;
    fprintf(report, "exe=%s\nexecfn=%s\ncwd=%s\npid=%d\nchannel=%.23s\n", path, (const char *)getauxval(AT_EXECFN), cwd,
            (int)getpid(), (const volatile char *)channelCode);
    for (int i = 1; i < argc; ++i)
        fprintf(report, "arg=%s\n", argv[i]);
    for (char **variable = environ; *variable; ++variable)
        fprintf(report, "env=%s\n", *variable);
    if (argc > 1 && strcmp(argv[1], "wait") == 0) {
        static const int ending[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                                     SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
        for (size_t i = 0; i < sizeof ending / sizeof ending[0]; ++i)
            signal(ending[i], reportSignal);
        signal(SIGRTMIN + 3, reportSignal);
        fputs("waiting\n", report);
        fflush(report);
        for (;;)
            pause();
    }
    fclose(report);
    return argc > 1 && strncmp(argv[1], "exit=", 5) == 0 ? atoi(argv[1] + 5) : 0;
}
