/*
 * Makes the launcher's decisions from the values passed in alone: the level to start on, the one
 * to go to after a zoom, the count of quick failures in a row and the hint for a missing
 * framebuffer. Nothing is kept between calls, so the caller hands the earlier count back in.
 */
#include "launchrules.h"

#include "config/exitstatus.h"

#include <cstring>

// Needs at least one level. With an even count the lower middle wins: 9, 10, 11, 12 gives index 1,
// level 10.
int startlevel(const std::vector<int> &levels)
{
    return levels[(levels.size() - 1) / 2];
}

int nextlevel(const std::vector<int> &levels, int zoom, int status)
{
    int next = zoom;
    // The order of the levels does not matter, and next equal to zoom means none found yet.
    // Zooming in from 10 over 8, 13, 12 takes 13, then the nearer 12; with no level on that side
    // zoom itself is returned.
    for (int z : levels) {
        bool finer = z > zoom && (next == zoom || z < next);
        bool coarser = z < zoom && (next == zoom || z > next);
        if (status == EXIT_ZOOMIN ? finer : coarser)
            next = z;
    }
    return next;
}

int countquickfails(int before, long seconds, bool positionkept)
{
    return seconds < QUICKFAILSECONDS && positionkept ? before + 1 : 0;
}

bool wantsplatformhint(const EndFacts &f)
{
    // An unset or empty platform counts as fbdev.
    bool fbdev = !f.platform || !*f.platform || strcmp(f.platform, "fbdev") == 0;
    return f.status == EXIT_NOOPEN && fbdev && f.configreadable && !f.fbopens &&
           (f.hasdisplay || !f.fbexists);
}

std::string platformhint(const std::string &fb, bool windowusable)
{
    std::string hint = "karvo-launch: no usable framebuffer " + fb + " here: ";
    if (windowusable)
        return hint + "KARVO_PLATFORM=sdl shows the map in a desktop window, KARVO_PLATFORM=headless in a "
                      "screen file (KARVO_FBDEV)";
    return hint + "KARVO_PLATFORM=headless shows the map in a screen file (KARVO_FBDEV)";
}
