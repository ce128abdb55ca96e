// What the configuration asks the map view to show. The map pass divides by the tile
// sizes and indexes the tile table with the grid, and everything that draws clips to the
// configured screen, so these must hold before it runs.
#include "config/geometry.h"

#include <climits>
#include <cstdio>
#include <cstring>

static void addproblem(char *out, size_t size, const char *key, long long value);

const char *geometryproblems(const Geometry &g)
{
    static char out[512];
    out[0] = '\0';
    const int keys[] = {g.xtiles, g.ytiles, g.xtilesize, g.ytilesize};
    const char *names[] = {"xtiles", "ytiles", "xtilesize", "ytilesize"};
    for (int i = 0; i < 4; i++)
        if (keys[i] <= 0)
            addproblem(out, sizeof out, names[i], keys[i]);
    // The loading step looks up tile numbers up to xtiles × (ytiles + 1) + 1.
    if (g.xtiles > 0 && g.ytiles > 0 &&
        (long long)g.xtiles * (g.ytiles + 1LL) + 1 > g.tableentries - 1) {
        addproblem(out, sizeof out, "xtiles", g.xtiles);
        addproblem(out, sizeof out, "ytiles", g.ytiles);
    }
    // Map pixel coordinates are ints, with room for a scroll step beyond either edge.
    if ((long long)g.xtiles * g.xtilesize > INT_MAX / 2)
        addproblem(out, sizeof out, "xtilesize", g.xtilesize);
    if ((long long)g.ytiles * g.ytilesize > INT_MAX / 2)
        addproblem(out, sizeof out, "ytilesize", g.ytilesize);
    if (g.screenwidth <= 0)
        addproblem(out, sizeof out, "screenwidth", g.screenwidth);
    if (g.screenheight <= 0)
        addproblem(out, sizeof out, "screenheight", g.screenheight);
    // A viewport larger than the configured screen is shown as far as the framebuffer
    // reaches; only one wider or higher than the framebuffer would overrun it.
    if (g.xvpsize <= 0)
        addproblem(out, sizeof out, "xvpsize", g.xvpsize);
    if (g.yvpsize <= 0)
        addproblem(out, sizeof out, "yvpsize", g.yvpsize);
    if (g.fbwidth >= 0 && g.screenwidth > g.fbwidth)
        addproblem(out, sizeof out, "screenwidth", g.screenwidth);
    if (g.fbheight >= 0 && g.screenheight > g.fbheight)
        addproblem(out, sizeof out, "screenheight", g.screenheight);
    // A viewport of the screen's size is named with the screen already.
    if (g.fbwidth >= 0 && g.xvpsize > g.fbwidth && g.xvpsize > g.screenwidth)
        addproblem(out, sizeof out, "xvpsize", g.xvpsize);
    if (g.fbheight >= 0 && g.yvpsize > g.fbheight && g.yvpsize > g.screenheight)
        addproblem(out, sizeof out, "yvpsize", g.yvpsize);
    return out;
}

static void addproblem(char *out, size_t size, const char *key, long long value)
{
    size_t n = strlen(out);
    snprintf(out + n, size - n, " %s=%lld", key, value);
}
