#pragma once

#include <stddef.h>
#include <stdint.h>

/* What the launcher returns when it fails itself; the installer's own codes
 * (0 to 3) and a signal's 128 + n never fall in this range. */
enum LauncherExit {
    kLauncherBundleUnreadable = 120, /* its own file or the bundle in it cannot be read */
    kLauncherNoFolder = 121,         /* no private folder on an executable file system */
    kLauncherUnpackFailed = 122,     /* writing the unpacked files failed (disk full, …) */
    kLauncherStartFailed = 123,      /* the unpacked installer could not be started */
    kLauncherNoDisplay = 124,        /* a window was asked for, but no X display answers */
    kLauncherLostInstaller = 125     /* the installer's end could not be waited for */
};

/* The bundle sits at the end of the launcher's file, closed by this trailer:
 * the magic, then where the compressed bundle starts and how long it is,
 * both little-endian. */
#define LAUNCHER_MAGIC "TARVIK-BUNDLE-1\n"
#define LAUNCHER_MAGIC_SIZE 16
#define LAUNCHER_TRAILER_SIZE (LAUNCHER_MAGIC_SIZE + 16)

/* The name the unpacked installer is started by, inside the folder. */
#define LAUNCHER_INSTALLER "TarvikInstaller"

/* The variable that hands the downloaded file's own name to the installer,
 * which removes it from its environment at start. */
#define LAUNCHER_FILE_VARIABLE "TARVIK_LAUNCHER_FILE"

/* Says what failed on standard error, prefixed with the launcher's name. */
void launcherError(const char *format, ...) __attribute__((format(printf, 1, 2)));
