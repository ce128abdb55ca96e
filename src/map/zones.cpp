// Touch zones: a 3 × 3 grid around a central band whose half-width is a percentage of
// the configured screen. The map loop uses a wide band, the menus a narrow one.
#include "map/zones.h"

#include "config/settings.h"

// Zone numbers by column (left, middle, right) and row (top, middle, bottom): 0 in the
// centre, 1 at the top right, then clockwise.
static const int zonegrid[3][3] = {
    {7, 6, 5},
    {8, 0, 4},
    {1, 2, 3},
};

int detect_direction(int x, int y, int margin)
{
    // 64-bit products keep an absurd margin from overflowing; the device's values give
    // the same truncated quotients either way.
    int d = (int)((long long)margin * ScreenWidth / 100);
    int e = (int)((long long)margin * ScreenHeight / 100);
    int cx = ScreenWidth / 2, cy = ScreenHeight / 2;
    long long left = (long long)cx - d, right = (long long)cx + d;
    long long top = (long long)cy - e, bottom = (long long)cy + e;
    // Both horizontal lines belong to the middle row; the vertical lines themselves are
    // one-pixel strips of the centre zone from top to bottom.
    int row = y < top ? 0 : y > bottom ? 2 : 1;
    if (x > right)
        return zonegrid[2][row];
    if (x < left)
        return zonegrid[0][row];
    if (x > left && x < right)
        return zonegrid[1][row];
    return 0;
}
