#pragma once

/* Whether an X server answers on the display named as in DISPLAY. Only local
 * displays (":N", ":N.S", "unix:N") are probed, on the abstract socket and on
 * the one in /tmp/.X11-unix; a display on another host is taken on trust. */
int displayAnswers(const char *display);
