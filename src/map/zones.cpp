// Touch zones: a 3 × 3 grid around a central band whose half-width is a percentage of
// the configured screen. The map loop uses a wide band, the menus a narrow one.
#include "map/zones.h"

#include "config/settings.h"

int detect_direction(int x, int y, int margin)
{
    ZoneLines lines = zonelines(margin, ScreenWidth, ScreenHeight);
    long long left = lines.left, right = lines.right, top = lines.top, bottom = lines.bottom;
    // Both horizontal lines belong to the middle row; the vertical lines themselves are
    // one-pixel strips of the centre zone from top to bottom.
    int row = y < top ? 0 : y > bottom ? 2 : 1;
    if (x > right)
        return zoneplaces[2][row];
    if (x < left)
        return zoneplaces[0][row];
    if (x > left && x < right)
        return zoneplaces[1][row];
    return zonecentre;
}
