#pragma once

// Touch zone 0 (centre) or 1..8 clockwise from the top-right corner; margin is the
// half-width of the central band in percent of the screen.
int detect_direction(int x, int y, int margin);

// The zones by where they lie on the screen.
enum TouchZone {
    zonecentre = 0,
    zonetopright = 1,
    zoneright = 2,
    zonebottomright = 3,
    zonebottom = 4,
    zonebottomleft = 5,
    zoneleft = 6,
    zonetopleft = 7,
    zonetop = 8,
};
