/*
 * Turns a box in degrees into inclusive tile ranges per zoom level, rounding outwards so that a
 * tile only partly inside the box counts.
 */
#include "region.h"
#include "mercator.h"

#include <algorithm>
#include <cmath>

bool tilerange(const Region &r, int z, uint32_t *xmin, uint32_t *xmax, uint32_t *ymin, uint32_t *ymax)
{
    double side = std::ldexp(1.0, z);
    double x0 = 0, x1 = side, y0 = 0, y1 = side;
    if (!r.all) {
        // A west edge at 2.3 gives first tile 2; an east edge at 4.1 gives the exclusive bound 5,
        // so the last tile is 4.
        x0 = std::floor(mercatorx(r.west, side));
        x1 = std::ceil(mercatorx(r.east, side));
        y0 = std::floor(mercatory(r.north, side));
        y1 = std::ceil(mercatory(r.south, side));
    }
    x0 = std::max(x0, 0.0);
    y0 = std::max(y0, 0.0);
    x1 = std::min(x1, side);
    y1 = std::min(y1, side);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *xmin = (uint32_t)x0;
    *xmax = (uint32_t)x1 - 1;
    *ymin = (uint32_t)y0;
    *ymax = (uint32_t)y1 - 1;
    return true;
}

bool inregion(const Region &r, int z, uint32_t x, uint32_t y)
{
    uint32_t xmin, xmax, ymin, ymax;
    return tilerange(r, z, &xmin, &xmax, &ymin, &ymax) && x >= xmin && x <= xmax && y >= ymin &&
           y <= ymax;
}
