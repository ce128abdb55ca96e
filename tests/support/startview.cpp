/*
 * Finds a map folder's opening pixel by loading its start level's configuration and converting the
 * coordinates of the position file.
 */
#include "startview.h"

#include "config/settings.h"
#include "files.h"
#include "geo/calibration.h"
#include "launchrules.h"
#include "levels.h"

#include <cstdio>
#include <vector>

bool startpixel(const std::string &dir, int *x, int *y, int *zoom)
{
    std::vector<int> levels = listlevels(dir);
    double lat, lon;
    if (levels.empty() || sscanf(slurp(dir + "/geopos.txt").c_str(), "%lf %lf", &lat, &lon) != 2)
        return false;
    *zoom = startlevel(levels);
    snprintf(configfile, sizeof configfile, "%s/config-%d.txt", dir.c_str(), *zoom);
    // Must come before geotoxy, which converts with the calibration loaded here.
    read_config();
    geotoxy(lat, lon, x, y);
    return true;
}
