// Where a map folder opens: the map pixel the viewer centres at its start.
#pragma once
#include <string>

// DIR/geopos.txt through the calibration of the level the launcher starts on (the middle
// config-Z.txt), as the viewer's start reads both; that configuration is then the one
// loaded. false when the folder has no level or no readable position file.
bool startpixel(const std::string &dir, int *x, int *y, int *zoom);
