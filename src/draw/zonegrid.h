// The grid of the nine touch zones: four lines around a central band whose half-width is
// a percentage of the screen, the bands the viewer uses, and the zones by name. The map
// view's touches are classified on it (map/zones.h), the menus' buttons are laid out on
// it, and the desktop window's keys tap its zones.
#pragma once

// The map view's band is wide, so its edge zones are narrow strips; the menus' band is
// narrow, so the nine zones are the nine buttons of the menu grid.
enum { mapmargin = 33, menumargin = 15 };

// Zone 0 in the centre, 1 at the top right, then clockwise.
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

// The main menu's zoom buttons, which the desktop window's plus and minus keys press.
enum { zoominzone = zonetopright, zoomoutzone = zonetopleft };

// The zones by column (left, middle, right) and row (top, middle, bottom).
constexpr TouchZone zoneplaces[3][3] = {
    {zonetopleft, zoneleft, zonebottomleft},
    {zonetop, zonecentre, zonebottom},
    {zonetopright, zoneright, zonebottomright},
};

struct ZoneLines {
    long long left, right, top, bottom;
};

// 64-bit products keep an absurd margin from overflowing; the device's values give the
// same truncated quotients either way.
inline ZoneLines zonelines(int margin, int width, int height)
{
    int d = (int)((long long)margin * width / 100);
    int e = (int)((long long)margin * height / 100);
    int cx = width / 2, cy = height / 2;
    return {(long long)cx - d, (long long)cx + d, (long long)cy - e, (long long)cy + e};
}
