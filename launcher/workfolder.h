#pragma once

#include <stddef.h>

/* Makes a private (0700) folder for the unpacked installer: in the session's
 * runtime folder, else the user's cache folder, else the temporary folder,
 * skipping any that is missing, not absolute, on a noexec mount, or that
 * another user could rename or replace (see baseIsTrusted). Leftovers of
 * launchers that are gone are removed from each of them first. On success
 * path holds its name and the return value is a descriptor of it (opened
 * without following links), flock'ed for as long as it or a copy of it stays
 * open; -1 with errno set when none could be made. */
int makeWorkFolder(char *path, size_t pathSize);

/* Removes the folder and everything in it, never following a link. */
void removeWorkFolder(const char *path, int folder);
