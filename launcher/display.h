#pragma once

#include <stddef.h>

/* Whether Qt's X platform plugin could open a connection on the display
 * named as in DISPLAY: the connection is made (the unix socket for ":N" and
 * "unix:N", TCP for "localhost:N", "127.0.0.1:N", "[::1]:N", ...) and the X
 * connection setup completed with the user's MIT-MAGIC-COOKIE-1 from
 * XAUTHORITY (or ~/.Xauthority) when one matches. A display on a named host
 * is taken on trust: resolving it would need the system's NSS modules, which
 * a static program cannot load safely. On failure why holds the reason. */
int displayAnswers(const char *display, char *why, size_t whySize);
