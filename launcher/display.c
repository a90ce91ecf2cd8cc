/* Without this probe an X display that does not answer, or refuses us, ends
 * in Qt's abort and a message about reinstalling. It does what libxcb does up
 * to the server's first reply, and no more. */
#include "display.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum {
    kTimeoutMs = 10000,
    kFamilyInternet = 0,
    kFamilyInternet6 = 6,
    kFamilyLocal = 256,
    kFamilyWild = 65535,
    kCookieMax = 256
};

static const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

struct Display
{
    char host[256]; /* empty or "unix" for the local socket */
    long number;
};

struct Cookie
{
    int found; /* 1: MIT cookie, 2: only a kind this probe does not speak */
    size_t size;
    unsigned char data[kCookieMax];
};

/* [protocol/]host:number[.screen], host possibly a bracketed IPv6 address. */
static int parseDisplay(const char *text, struct Display *display)
{
    const char *slash = strchr(text, '/');
    const char *start = slash ? slash + 1 : text;
    const char *colon = strrchr(start, ':');
    if (!colon || (size_t)(colon - start) >= sizeof display->host)
        return 0;
    char *end = NULL;
    display->number = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || (*end && *end != '.') || display->number < 0 || display->number > 59535)
        return 0;
    size_t length = (size_t)(colon - start);
    if (length >= 2 && start[0] == '[' && start[length - 1] == ']') {
        ++start;
        length -= 2;
    }
    memcpy(display->host, start, length);
    display->host[length] = '\0';
    if (slash && strncmp(text, "unix/", 5) == 0 && !display->host[0])
        strcpy(display->host, "unix");
    return 1;
}

static int isLocal(const struct Display *display)
{
    return !display->host[0] || strcmp(display->host, "unix") == 0;
}

/* Waits for fd to be ready for events; 0 on timeout, with errno set. */
static int waitFor(int fd, short events)
{
    struct pollfd one = {.fd = fd, .events = events};
    int ready;
    do
        ready = poll(&one, 1, kTimeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0)
        errno = ETIMEDOUT;
    return ready > 0;
}

/* A connected socket, or -1 with errno set; never waits without bound. */
static int connectTo(int family, const struct sockaddr *address, socklen_t size)
{
    const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (connect(s, address, size) == 0
        || (errno == EINPROGRESS && waitFor(s, POLLOUT) && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0
            && (errno = error) == 0))
        return s;
    error = errno;
    close(s);
    errno = error;
    return -1;
}

static int connectLocal(long number)
{
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", number);
    int s = -1;
    for (int abstract = 1; abstract >= 0 && s < 0; --abstract) {
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        const size_t length = strlen(path);
        memcpy(address.sun_path + abstract, path, length);
        s = connectTo(AF_UNIX, (const struct sockaddr *)&address,
                      (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + (size_t)abstract));
        if (s < 0 && (errno == EMFILE || errno == ENFILE))
            break;
    }
    return s;
}

/* Connects over TCP to a numeric address (or localhost); -2 for a name
 * that is not one. */
static int connectTcp(const char *host, long number)
{
    const uint16_t port = htons((uint16_t)(6000 + number));
    struct sockaddr_in v4 = {.sin_family = AF_INET, .sin_port = port};
    struct sockaddr_in6 v6 = {.sin6_family = AF_INET6, .sin6_port = port};
    const int localhost = strcmp(host, "localhost") == 0;
    const int isV4 = localhost ? inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr) : inet_pton(AF_INET, host, &v4.sin_addr);
    const int isV6 = localhost ? inet_pton(AF_INET6, "::1", &v6.sin6_addr) : inet_pton(AF_INET6, host, &v6.sin6_addr);
    if (isV4 != 1 && isV6 != 1)
        return -2;
    int s = isV4 == 1 ? connectTo(AF_INET, (const struct sockaddr *)&v4, sizeof v4) : -1;
    if (s < 0 && isV6 == 1 && errno != EMFILE && errno != ENFILE)
        s = connectTo(AF_INET6, (const struct sockaddr *)&v6, sizeof v6);
    return s;
}

static int readExactly(int fd, unsigned char *data, size_t size)
{
    while (size > 0) {
        if (!waitFor(fd, POLLIN))
            return 0;
        const ssize_t got = read(fd, data, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = ECONNRESET;
            return 0;
        }
        data += got;
        size -= (size_t)got;
    }
    return 1;
}

static int writeExactly(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        if (!waitFor(fd, POLLOUT))
            return 0;
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return 0;
        data += sent;
        size -= (size_t)sent;
    }
    return 1;
}

static int readCounted(FILE *file, unsigned char *data, size_t capacity, size_t *size)
{
    unsigned char length[2];
    if (fread(length, 1, 2, file) != 2)
        return 0;
    *size = (size_t)length[0] << 8 | length[1];
    if (*size <= capacity)
        return fread(data, 1, *size, file) == *size;
    /* Longer than any this probe uses: skipped, and never matched. */
    const int skipped = fseek(file, (long)*size, SEEK_CUR) == 0;
    *size = capacity + 1;
    return skipped;
}

/* Whether an authority entry names the server the socket s is connected
 * to: any address, or this host for a local or loopback connection, or the
 * server's own address. */
static int entryMatches(unsigned family, const unsigned char *address, size_t addressSize, int s)
{
    if (family == kFamilyWild)
        return 1;
    struct sockaddr_storage peer;
    socklen_t peerSize = sizeof peer;
    if (getpeername(s, (struct sockaddr *)&peer, &peerSize) != 0)
        return 0;
    int loopback = peer.ss_family == AF_UNIX;
    if (peer.ss_family == AF_INET) {
        const struct in_addr *in = &((const struct sockaddr_in *)&peer)->sin_addr;
        if (family == kFamilyInternet && addressSize == 4 && memcmp(address, in, 4) == 0)
            return 1;
        loopback = (ntohl(in->s_addr) >> 24) == 127;
    } else if (peer.ss_family == AF_INET6) {
        const struct in6_addr *in6 = &((const struct sockaddr_in6 *)&peer)->sin6_addr;
        if (family == kFamilyInternet6 && addressSize == 16 && memcmp(address, in6, 16) == 0)
            return 1;
        loopback = IN6_IS_ADDR_LOOPBACK(in6);
    }
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return loopback && family == kFamilyLocal && addressSize == strlen(host) && memcmp(address, host, addressSize) == 0;
}

/* The first entry of the authority file for this server and display, as
 * Xlib picks it. */
static void findCookie(long number, int s, struct Cookie *cookie)
{
    char path[4096];
    const char *authority = getenv("XAUTHORITY");
    const char *home = getenv("HOME");
    if (authority && *authority)
        snprintf(path, sizeof path, "%s", authority);
    else if (home && *home)
        snprintf(path, sizeof path, "%s/.Xauthority", home);
    else
        return;
    FILE *file = fopen(path, "rbe");
    if (!file)
        return;
    char wanted[24];
    snprintf(wanted, sizeof wanted, "%ld", number);
    unsigned char family[2];
    unsigned char address[256], entryNumber[32], name[64];
    size_t addressSize, numberSize, nameSize;
    while (fread(family, 1, 2, file) == 2 && readCounted(file, address, sizeof address, &addressSize)
           && readCounted(file, entryNumber, sizeof entryNumber, &numberSize)
           && readCounted(file, name, sizeof name, &nameSize)
           && readCounted(file, cookie->data, sizeof cookie->data, &cookie->size)) {
        const int numberMatches =
            numberSize == 0 || (numberSize == strlen(wanted) && memcmp(entryNumber, wanted, numberSize) == 0);
        if (!numberMatches || !entryMatches((unsigned)family[0] << 8 | family[1], address, addressSize, s))
            continue;
        if (nameSize == strlen(kCookieName) && memcmp(name, kCookieName, nameSize) == 0
            && cookie->size <= sizeof cookie->data) {
            cookie->found = 1;
            break;
        }
        cookie->found = 2;
    }
    if (cookie->found != 1)
        cookie->size = 0;
    fclose(file);
}

static size_t padded(size_t size)
{
    return (size + 3) & ~(size_t)3;
}

/* The reason a connection failed: the system's own words when it ran out of
 * something, else that no one answered. */
static void sayUnanswered(int error, char *why, size_t whySize)
{
    if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS)
        snprintf(why, whySize, "%s", strerror(error));
    else
        snprintf(why, whySize, "no X server answers (%s)", strerror(error));
}

/* Sends the connection setup and reads the answer's head; 1 when the server
 * accepts, else why holds its reason. */
static int setUp(int s, const struct Cookie *cookie, char *why, size_t whySize)
{
    unsigned char request[12 + 20 + kCookieMax] = {'l', 0, 11, 0, 0, 0};
    size_t size = 12;
    if (cookie->found == 1) {
        request[6] = (unsigned char)(sizeof kCookieName - 1);
        request[8] = (unsigned char)(cookie->size & 0xff);
        request[9] = (unsigned char)(cookie->size >> 8);
        memcpy(request + size, kCookieName, sizeof kCookieName - 1);
        size += padded(sizeof kCookieName - 1);
        memcpy(request + size, cookie->data, cookie->size);
        size += padded(cookie->size);
    }
    unsigned char head[8];
    if (!writeExactly(s, request, size) || !readExactly(s, head, sizeof head)) {
        sayUnanswered(errno, why, whySize);
        return 0;
    }
    if (head[0] == 1)
        return 1;
    /* Refused (0) or more authentication wanted (2): the reason follows. */
    char reason[256] = "";
    const size_t reasonSize = head[0] == 0 ? head[1] : (size_t)(head[6] | head[7] << 8) * 4;
    if (reasonSize < sizeof reason && readExactly(s, (unsigned char *)reason, reasonSize))
        reason[reasonSize] = '\0';
    reason[strcspn(reason, "\n")] = '\0';
    snprintf(why, whySize, "the X server refused the connection: %s", reason[0] ? reason : "no reason given");
    return 0;
}

int displayAnswers(const char *text, char *why, size_t whySize)
{
    struct Display display;
    if (!parseDisplay(text, &display))
        return 1;
    const int s = isLocal(&display) ? connectLocal(display.number) : connectTcp(display.host, display.number);
    if (s == -2)
        return 1;
    if (s < 0) {
        sayUnanswered(errno, why, whySize);
        return 0;
    }
    struct Cookie cookie = {0};
    findCookie(display.number, s, &cookie);
    /* An authority kind this probe does not speak: connecting has to do. */
    const int usable = cookie.found == 2 || setUp(s, &cookie, why, whySize);
    close(s);
    return usable;
}
