// The viewer's exit statuses: what it tells the launcher that started it. Declared once
// for the viewer, the launcher and the tests. Like the settings, a declaration every
// subsystem may include.
#pragma once

enum {
    EXIT_QUIT = 0,       // "Exit KARVO" (killquelt not 1), or the desktop window was closed
    EXIT_NOOPEN = 1,     // the configuration file or the framebuffer cannot be opened
    EXIT_ZOOMIN = 2,     // "Zoom in": the centre position is in ./geopos.txt
    EXIT_ZOOMOUT = 3,    // "Zoom out", likewise
    EXIT_NOMAP = 4,      // the framebuffer cannot be mapped (or its back buffer allocated)
    EXIT_CONFIGPATH = 5, // the configuration path is longer than 254 characters
    EXIT_GEOMETRY = 6,   // tile grid, tile size, screen or viewport cannot be shown
    EXIT_SCREENFIT = 7,  // the configured screen is larger than the framebuffer, or the
                         // framebuffer's pixels cannot be shown
    EXIT_PLATFORM = 8,   // KARVO_PLATFORM names no backend (or one not built in)
    EXIT_NODISPLAY = 9,  // the desktop window (sdl) has no display to open on
};

// The device's old statuses for a framebuffer whose screen information cannot be read
// are the zoom statuses: a launcher cannot tell them apart from a zoom by the status alone.
enum {
    EXIT_NOFIXINFO = EXIT_ZOOMIN,
    EXIT_NOVARINFO = EXIT_ZOOMOUT,
};

// What a status means, in a few words for the launcher's report; "unknown status" for
// any other number. 2 and 3 are the zooms.
const char *exitmeaning(int status);
