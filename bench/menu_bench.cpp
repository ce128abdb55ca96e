// Opening a menu on a 480 x 272 screen, and its screen-sized steps one by one: snapshot,
// fade and write-back. The pauses of the menus are left out; they are waits, not work.
#include "benchscreen.h"
#include "config/settings.h"
#include "map/tilecache.h"
#include "menu/overlay.h"

#include <benchmark/benchmark.h>
#include <gd.h>

static void prepareview();
static gdImagePtr maketile(int column, int row);

static void BM_MenuOpen(benchmark::State &state)
{
    prepareview();
    for (auto _ : state) {
        gdImagePtr menu = nullptr;
        read_display(&menu);
        fade_display(&menu);
        menuebuttons(&menu, "Zoom out", "Geo-Coords", "Zoom in", "GPS-Pos", "Exit Menue",
                     "Calibrate", "Scrollspeed", "Debug on/off", "Exit KARVO", 0);
        write_display(&menu);
        gdImageDestroy(menu);
    }
}
BENCHMARK(BM_MenuOpen);

static void BM_Snapshot(benchmark::State &state)
{
    prepareview();
    for (auto _ : state) {
        gdImagePtr snapshot = nullptr;
        read_display(&snapshot);
        benchmark::DoNotOptimize(snapshot->tpixels[0][0]);
        gdImageDestroy(snapshot);
    }
}
BENCHMARK(BM_Snapshot);

static void BM_Fade(benchmark::State &state)
{
    prepareview();
    gdImagePtr snapshot = nullptr;
    read_display(&snapshot);
    for (auto _ : state) {
        fade_display(&snapshot);
        benchmark::ClobberMemory();
    }
    gdImageDestroy(snapshot);
}
BENCHMARK(BM_Fade);

static void BM_WriteDisplay(benchmark::State &state)
{
    prepareview();
    gdImagePtr snapshot = nullptr;
    read_display(&snapshot);
    for (auto _ : state) {
        write_display(&snapshot);
        benchmark::ClobberMemory();
    }
    gdImageDestroy(snapshot);
}
BENCHMARK(BM_WriteDisplay);

// A 2 x 2 grid of cached tiles with the view across all four, as after a map pass. Set
// again for every benchmark, since the others in this program set their own views.
static void prepareview()
{
    openbenchscreen();
    xtiles = ytiles = 2;
    xtilesize = ytilesize = benchtile;
    xvp = 17;
    yvp = 9;
    screenrecord = 0;
    freetiles();
    for (int r = 0; r < ytiles; r++)
        for (int c = 0; c < xtiles; c++)
            tile[r * xtiles + c + 1] = maketile(c, r);
}

static gdImagePtr maketile(int column, int row)
{
    gdImagePtr t = gdImageCreateTrueColor(benchtile, benchtile);
    for (int y = 0; y < benchtile; y++)
        for (int x = 0; x < benchtile; x++)
            t->tpixels[y][x] = (((x + 40 * column) & 0xFF) << 16) |
                             (((y + 40 * row) & 0xFF) << 8) | ((x ^ y) & 0xFF);
    return t;
}
