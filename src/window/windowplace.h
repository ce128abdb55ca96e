// Where the desktop window goes and how large it is, without the window: the scale from
// KARVO_SDL_SCALE, capped to the room on the display; the position kept in the file that
// KARVO_SDL_WINDOW names, so that a restarted viewer opens where the last one was; the
// title. Pure functions and plain file access, so they are tested without a display.
#pragma once
#include <cstddef>

enum { defaultscale = 2, largestscale = 4 };

// The scale text gives: defaultscale when text is null or empty, else a whole number from
// 1 to largestscale. Returns 0, or -1 when text is no such number.
int parsescale(const char *text, int *scale);

// The largest scale up to scale at which a width × height screen fits room; at least 1.
int fitscale(int scale, int width, int height, int roomwidth, int roomheight);

// "X Y" (whole numbers, blanks around them) from the file at path. Returns 0, or -1 when
// the file cannot be read or holds no such pair.
int readwindowplace(const char *path, int *x, int *y);

// Replaces the file with one holding "X Y\n", written as PATH.new beside it first.
// Returns 0, or -1 with errno set.
int writewindowplace(const char *path, int x, int y);

// "karvo: MAP, zoom level Z" into title; control characters of the map name (a carriage
// return from a file with DOS line ends) are left out, and so is the name when none is left.
void windowtitle(char *title, size_t size, const char *mapname, int zoomlevel);
