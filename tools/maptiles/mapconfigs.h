// The configurations of a finished map folder, one per zoom level, through the same
// level configuration code as karvo-mapconfig.
#pragma once
#include <string>

// Writes OUTDIR/config-Z.txt for every level of the folder's tile tree, reading the GPS
// FIFO gpsfifo, and prints each level's line with its largest calibration error (and the
// warning of a level where GPS-Pos cannot centre). Returns the exit status: 0, or 1 when
// a level cannot be configured (reported on standard error).
int writemapconfigs(const std::string &out, int screenw, int screenh, const std::string &gpsfifo);
