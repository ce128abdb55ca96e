// Start-up checks of what the configuration asks the map view to show. The map pass
// divides by the tile sizes and indexes the tile table with the grid, and everything
// that draws clips to the configured screen, so these must hold before it runs.
#include "config/geometry.h"

#include "config/settings.h"
#include "device/fbrender.h"
#include "map/tilecache.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char defaultconfig[] = "/mnt/sdcard/karvo/config.txt";

static void addproblem(char *out, size_t size, const char *key, long long value);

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

const char *geometryproblems(int fbwidth, int fbheight)
{
    static char out[512];
    out[0] = '\0';
    const int keys[] = {xtiles, ytiles, xtilesize, ytilesize};
    const char *names[] = {"xtiles", "ytiles", "xtilesize", "ytilesize"};
    for (int i = 0; i < 4; i++)
        if (keys[i] <= 0)
            addproblem(out, sizeof out, names[i], keys[i]);
    // The loading step looks up tile numbers up to xtiles × (ytiles + 1) + 1.
    if (xtiles > 0 && ytiles > 0 &&
        (long long)xtiles * (ytiles + 1LL) + 1 > TILETABLE_SIZE - 1) {
        addproblem(out, sizeof out, "xtiles", xtiles);
        addproblem(out, sizeof out, "ytiles", ytiles);
    }
    // Map pixel coordinates are ints, with room for a scroll step beyond either edge.
    if ((long long)xtiles * xtilesize > INT_MAX / 2)
        addproblem(out, sizeof out, "xtilesize", xtilesize);
    if ((long long)ytiles * ytilesize > INT_MAX / 2)
        addproblem(out, sizeof out, "ytilesize", ytilesize);
    if (ScreenWidth <= 0)
        addproblem(out, sizeof out, "screenwidth", ScreenWidth);
    if (ScreenHeight <= 0)
        addproblem(out, sizeof out, "screenheight", ScreenHeight);
    // A viewport larger than the configured screen is shown as far as the framebuffer
    // reaches; only one wider or higher than the framebuffer would overrun it.
    if (xvpsize <= 0)
        addproblem(out, sizeof out, "xvpsize", xvpsize);
    if (yvpsize <= 0)
        addproblem(out, sizeof out, "yvpsize", yvpsize);
    if (fbwidth >= 0 && ScreenWidth > fbwidth)
        addproblem(out, sizeof out, "screenwidth", ScreenWidth);
    if (fbheight >= 0 && ScreenHeight > fbheight)
        addproblem(out, sizeof out, "screenheight", ScreenHeight);
    // A viewport of the screen's size is named with the screen already.
    if (fbwidth >= 0 && xvpsize > fbwidth && xvpsize > ScreenWidth)
        addproblem(out, sizeof out, "xvpsize", xvpsize);
    if (fbheight >= 0 && yvpsize > fbheight && yvpsize > ScreenHeight)
        addproblem(out, sizeof out, "yvpsize", yvpsize);
    return out;
}

void checkgeometry()
{
    const char *problems = geometryproblems(-1, -1);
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
    if (xvpsize > (long long)vinfo.xres || yvpsize > (long long)vinfo.yres) {
        fprintf(stderr, "karvo: %s: xvpsize=%d yvpsize=%d do not fit the %ux%u %ubpp framebuffer\n",
                configfile, xvpsize, yvpsize, vinfo.xres, vinfo.yres, vinfo.bits_per_pixel);
        exit(EXIT_SCREENFIT);
    }
}

static void addproblem(char *out, size_t size, const char *key, long long value)
{
    size_t n = strlen(out);
    snprintf(out + n, size - n, " %s=%lld", key, value);
}
