// The part of the web map an import takes (--bbox): the tiles of each zoom level that
// cover part of it.
#pragma once
#include <cstdint>

struct Region {
    bool all;                         // no --bbox: every tile
    double west, south, east, north;  // degrees
};

// Web-map tiles of zoom z inside the region, inclusive; false when there are none.
bool tilerange(const Region &r, int z, uint32_t *xmin, uint32_t *xmax, uint32_t *ymin, uint32_t *ymax);
bool inregion(const Region &r, int z, uint32_t x, uint32_t y);
