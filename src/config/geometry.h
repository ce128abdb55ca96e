// The map view can only show a configuration whose geometry makes sense. These checks
// refuse the others at start with one line on standard error and a status of their own.
#pragma once

enum {
    EXIT_CONFIGPATH = 5, // the configuration path is longer than 254 characters
    EXIT_GEOMETRY = 6,   // tile grid, tile size, screen or viewport cannot be shown
    EXIT_SCREENFIT = 7,  // the configured screen is larger than the framebuffer
    EXIT_PLATFORM = 8,   // KARVO_PLATFORM names no backend (or one not built in)
};

// Copies argv[1] (or the device default) into configfile; a path that does not fit is
// refused with EXIT_CONFIGPATH.
void setconfigpath(int argc, char **argv);

// Settings alone: tile grid and sizes positive, grid within the tile table, screen and
// viewport positive. Exits with EXIT_GEOMETRY on failure.
void checkgeometry();

// Right after FbRender_Open: the configured screen and the viewport must fit xres × yres of
// the device.
// Exits with EXIT_SCREENFIT on failure.
void checkscreenfit();

// The same tests as text, for tests and tools: the offending "key=value" pairs separated by
// blanks, or the empty string. fbwidth/fbheight below 0 skip the framebuffer comparison.
const char *geometryproblems(int fbwidth, int fbheight);
