// Where the view's origin goes: kept on the map, and moved by a touch in an edge zone.
#include "map/origin.h"

#include "config/settings.h"

#include <climits>

// How far each zone moves the view, in scroll steps (zone 0 opens the menu instead).
static const int offmaplimit = INT_MAX / 2;
static const int zonemoves[9][2] = {
    {0, 0}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1},
};

// Any scroll step the file gives moves the view; the next pass clamps it to the map. Far
// beyond the map the origin stops, so that neither the move nor the clamp overflows.
static int scrolled(int origin, int direction)
{
    long long moved = origin + (long long)direction * scrollstep;
    if (moved > offmaplimit)
        return offmaplimit;
    if (moved < -offmaplimit)
        return -offmaplimit;
    return (int)moved;
}

void clampviewport() { clampedorigin(&xvp, &yvp); }

void clampedorigin(int *x, int *y)
{
    if (*x + xvpsize > xtiles * xtilesize)
        *x = xtiles * xtilesize - xvpsize;
    if (*y + yvpsize > ytiles * ytilesize)
        *y = ytiles * ytilesize - yvpsize;
    if (*x < 0)
        *x = 0;
    if (*y < 0)
        *y = 0;
}

void scrollorigin(int zone, int *x, int *y)
{
    *x = scrolled(*x, zonemoves[zone][0]);
    *y = scrolled(*y, zonemoves[zone][1]);
}
