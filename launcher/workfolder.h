#pragma once

#include <stddef.h>

/* Makes a private (0700) folder for the unpacked installer: in the session's
 * runtime folder, else the user's cache folder, else the temporary folder,
 * skipping any that is missing, not absolute or on a noexec mount. On success
 * path holds its name and the return value is a descriptor of it (opened
 * without following links); -1 when none could be made. */
int makeWorkFolder(char *path, size_t pathSize);

/* Removes the folder and everything in it, never following a link. */
void removeWorkFolder(const char *path, int folder);
