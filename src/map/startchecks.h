// The viewer's start: the configuration path from the command line and the checks that
// refuse, with one line on standard error and a status of their own, what it cannot show.
#pragma once

#include "config/geometry.h"

// "--help" or "-h" as the one argument, where no file of that name exists (the argument is
// the configuration path otherwise): prints the usage on standard output, returns true.
bool answerhelp(int argc, char **argv);

// Copies argv[1] (or the device default) into configfile; a path that does not fit is
// refused with EXIT_CONFIGPATH.
void setconfigpath(int argc, char **argv);

// The viewer's settings as the geometry check takes them; no framebuffer comparison.
Geometry settingsgeometry();

// Settings alone (see geometryproblems). Exits with EXIT_GEOMETRY on failure.
void checkgeometry();

// Right after FbRender_Open: the configured screen and the viewport must fit xres × yres
// of the device.
// Exits with EXIT_SCREENFIT on failure.
void checkscreenfit();
