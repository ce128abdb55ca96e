#include "map/startchecks.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/fbrender.h"
#include "map/tilecache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char defaultconfig[] = "/mnt/sdcard/karvo/config.txt";

void setconfigpath(int argc, char **argv)
{
    const char *path = argc >= 2 ? argv[1] : defaultconfig;
    if (strlen(path) > sizeof configfile - 1) {
        fprintf(stderr, "karvo: configuration path longer than %zu characters: %s\n",
                sizeof configfile - 1, path);
        exit(EXIT_CONFIGPATH);
    }
    strcpy(configfile, path);
}

Geometry settingsgeometry()
{
    return Geometry{xtiles,  ytiles,  xtilesize,      ytilesize, ScreenWidth, ScreenHeight,
                    xvpsize, yvpsize, TILETABLE_SIZE, -1,        -1};
}

void checkgeometry()
{
    const char *problems = geometryproblems(settingsgeometry());
    if (*problems) {
        fprintf(stderr, "karvo: %s cannot show this map:%s\n", configfile, problems);
        exit(EXIT_GEOMETRY);
    }
}

void checkscreenfit()
{
    // Pixels are written two bytes each; a device row narrower than that would let the
    // last rows run past the end of the mapping.
    if (ScreenWidth > (long long)vinfo.xres || ScreenHeight > (long long)vinfo.yres ||
        vinfo.bits_per_pixel < 16) {
        fprintf(stderr, "karvo: %s: screenwidth=%d screenheight=%d do not fit the %ux%u %ubpp framebuffer\n",
                configfile, ScreenWidth, ScreenHeight, vinfo.xres, vinfo.yres,
                vinfo.bits_per_pixel);
        exit(EXIT_SCREENFIT);
    }
}
