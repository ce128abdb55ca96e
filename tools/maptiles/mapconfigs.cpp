#include "mapconfigs.h"
#include "levelconfig.h"
#include "levels.h"

#include <cstdio>
#include <vector>

int writemapconfigs(const std::string &out, int screenw, int screenh, const std::string &gpsfifo)
{
    LevelSettings settings;
    settings.gpsfifo = gpsfifo;
    settings.screenw = screenw;
    settings.screenh = screenh;
    settings.mapname = mapnamefor(out);
    settings.writer = "karvo-maptiles";
    std::vector<int> zooms;
    listnumbered(out, "", &zooms);
    int status = 0;
    for (int z : zooms) {
        Level level;
        Calibration c;
        std::string why;
        // Levels of earlier runs into the same folder are configured with the new ones.
        int rc = z > 30 ? 1 : scanlevel(out, z, &level, &why);
        if (rc == 0)
            rc = writelevelconfig(out, level, settings, &c, &why);
        if (rc == 0) {
            printf("%s\n", levelsummary(level, c).c_str());
            std::string warning = gpswarning(level);
            if (!warning.empty()) {
                fflush(stdout);
                fprintf(stderr, "karvo-maptiles: warning: %s\n", warning.c_str());
            }
        } else if (z <= 30 && why.compare(0, 8, "no tiles") != 0) {
            // A grid too large for the viewer's tile table is the usual case: a whole
            // country at a fine zoom level.
            fprintf(stderr, "karvo-maptiles: zoom %d: %s%s\n", z, why.c_str(),
                    rc == 1 ? " (a smaller --bbox or --zoom leaves it out)" : "");
            status = 1;
        }
    }
    return status;
}
