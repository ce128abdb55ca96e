// The position file a new map folder opens on: without ./geopos.txt the viewer opens on
// the top-left tile, which for a map of the world is the Arctic. The tools that configure
// a folder write one, in the viewer's own format, and never replace one that is there
// (the viewer saves the user's position in it on every zoom).
#pragma once
#include "levelconfig.h"

#include <string>

// The text of the position file for map pixel (x, y) of the level, by its calibration:
// latitude and longitude of the pixel's middle as the viewer writes them ("%lf %lf", no
// line end), so that the viewer's start centres that pixel.
std::string startpositiontext(const Calibration &c, int x, int y);

// The map pixel of the level at a place in signed degrees, or false when the place lies
// outside the level's grid.
bool placepixel(const Level &l, double lon, double lat, int *x, int *y);

// Writes DIR/geopos.txt unless something is there already, on the level the launcher
// starts on (the middle one of DIR's config-Z.txt, tiles in TREE/Z): at the place given
// (lonlat: longitude and latitude in signed degrees, an archive's own centre) when it lies
// on that level, else at the level's middle pixel. Returns 0 when written, 1 when a file
// was there and is left as it is, 2 when it cannot be written (why).
int writestartposition(const std::string &dir, const std::string &tree, const double *lonlat, std::string *why);
