/* A local X server listens on /tmp/.X11-unix/X<n>, and most also on the
 * abstract socket of the same name. Connecting to either is enough to know
 * that Qt's platform plugin will find someone there; without the probe a
 * missing server ends in Qt's abort and a message about reinstalling. */
#include "display.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int connects(const char *path, int abstract)
{
    struct sockaddr_un address = { .sun_family = AF_UNIX };
    const size_t length = strlen(path);
    if (length + 1 >= sizeof address.sun_path)
        return 0;
    memcpy(address.sun_path + (abstract ? 1 : 0), path, length);
    const socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + (abstract ? 1 : 0));
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    const int ok = connect(s, (const struct sockaddr *)&address, size) == 0;
    close(s);
    return ok;
}

/* The display number of a local display, or -1 for a remote or odd one. */
static long localDisplayNumber(const char *display)
{
    const char *colon = strrchr(display, ':');
    if (!colon || (colon != display && strncmp(display, "unix:", 5) != 0))
        return -1;
    char *end = NULL;
    const long number = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || (*end && *end != '.') || number < 0)
        return -1;
    return number;
}

int displayAnswers(const char *display)
{
    const long number = localDisplayNumber(display);
    if (number < 0)
        return 1;
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", number);
    return connects(path, 1) || connects(path, 0);
}
