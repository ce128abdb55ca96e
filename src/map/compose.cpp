// The viewport built out of the cached tiles into the back buffer, and what is drawn over
// it: the overview box in the bottom-right corner and the memory and tile-count overlay.
#include "map/compose.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbrender.h"
#include "draw/draw.h"
#include "draw/text.h"
#include "map/tilecache.h"

#include <algorithm>
#include <cstdio>

// The overview box is at most this many pixels each way.
static const int overviewsize = 80;
static const int overviewfill = 0xFFFACD;
static const int overviewframe = 0xA9A9A9;
static const int markercentre = 0xA52A2A;
static const int markerinner = 0x666666;
static const int markertips = 0x000000;
// Runs worked out per call: rows are split with one division for the row, then tile by tile.
enum { runbatch = 16 };

const char *statmpath = "/proc/self/statm";

// A run of pixels of one map row that lie in one tile; pixels is null for a run off the
// map or in a tile that is not cached.
struct Run {
    const int *pixels;
    int length;
};

// A desktop processor with AVX2 packs sixteen pixels a step where SSE2 packs eight; the
// pixels are the same. The device's core has no vectors and packs one pixel a step
// (device/vectors.h).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WIDEVECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDEVECTORS
#endif

WIDEVECTORS static void composerow(char *to, long long x, int y, int n);
static int maprowruns(long long x, int y, int n, Run *runs);
static const int *tilerow(long long knr, int ty, int tx, int length);
static void fillsegment(char *to, uint16_t pixel, int n);
static void putmarkerpixel(int x, int y, int colour);

uint32_t getcolor(int x, int y)
{
    uint32_t colour;
    getcolorrow(x, y, 1, &colour);
    return colour;
}

void getcolorrow(int x, int y, int n, uint32_t *out)
{
    long long at = x;
    while (n > 0) {
        Run runs[runbatch];
        int count = maprowruns(at, y, n, runs);
        for (int r = 0; r < count; r++) {
            const int *p = runs[r].pixels;
            for (int i = 0; i < runs[r].length; i++)
                out[i] = p ? (uint32_t)p[i] : (uint32_t)OFFMAP_COLOR;
            out += runs[r].length;
            at += runs[r].length;
            n -= runs[r].length;
        }
    }
}

void composeviewport()
{
    if (fbbackp == nullptr)
        return;
    // The start-up checks keep the viewport within the screen and the screen within the
    // device; the writable area keeps a buffer of another size from being overrun all the
    // same.
    long long w = std::min<long long>(xvpsize, backarea.columns);
    long long h = std::min<long long>(yvpsize, backarea.rows);
    for (long long y = 0; y < h; y++)
        composerow(fbbackp + y * backarea.stride, xvp, yvp + (int)y, (int)w);
}

void fastsmallzoom()
{
    if (xtiles <= 0 || ytiles <= 0 || xtilesize <= 0 || ytilesize <= 0)
        return;
    int a, b;
    if (xtiles > ytiles) {
        a = overviewsize;
        b = ytiles * overviewsize / xtiles;
    } else {
        a = xtiles * overviewsize / ytiles;
        b = overviewsize;
    }
    int x1 = ScreenWidth - a + 1, y1 = ScreenHeight - b + 1;
    FB_FilledRect(x1, y1, ScreenWidth, ScreenHeight, overviewfill);
    FB_Rect(x1, y1, ScreenWidth, ScreenHeight, overviewframe);

    int n = ((yvp + ScreenHeight / 2) / ytilesize) * xtiles + (xvp + ScreenWidth / 2) / xtilesize;
    int column = n % xtiles, row = n / xtiles;
    int px = x1 + a * column / xtiles;
    int py = y1 + b * row / ytiles;
    // Centre first, then the inner diagonal and the tips, each clockwise from top left.
    putmarkerpixel(px, py, markercentre);
    putmarkerpixel(px - 1, py - 1, markerinner);
    putmarkerpixel(px + 1, py - 1, markerinner);
    putmarkerpixel(px + 1, py + 1, markerinner);
    putmarkerpixel(px - 1, py + 1, markerinner);
    putmarkerpixel(px - 2, py - 2, markertips);
    putmarkerpixel(px + 2, py - 2, markertips);
    putmarkerpixel(px + 2, py + 2, markertips);
    putmarkerpixel(px - 2, py + 2, markertips);
}

int get_mem_from_proc()
{
    FILE *f = fopen(statmpath, "r");
    if (f == nullptr) {
        puts("error reading from file");
        return 0;
    }
    char line[255];
    int result = 0;
    if (fgets(line, sizeof line, f) != nullptr) {
        int size, resident, shared, text, lib, data, dirty;
        if (sscanf(line, "%d %d %d %d %d %d %d", &size, &resident, &shared, &text, &lib, &data,
                   &dirty) >= 2)
            result = resident;
    }
    fclose(f);
    return result;
}

void drawdebugoverlay(int cached)
{
    char memory[256], tiles[256];
    snprintf(memory, sizeof memory, "Memory used: %d", get_mem_from_proc() * 4);
    snprintf(tiles, sizeof tiles, "Tiles loaded: %d", cached);
    FbRender_BlitText(10, 10, 0x0000, 0xFFFF, memory);
    FbRender_BlitText(10, 35, 0x0000, 0xFFFF, tiles);
}

// One back-buffer row, starting at to, from map row y, columns x to x + n - 1, a tile at a
// time.
WIDEVECTORS static void composerow(char *to, long long x, int y, int n)
{
    uint16_t offmap = rgb565(OFFMAP_COLOR);
    while (n > 0) {
        Run runs[runbatch];
        int count = maprowruns(x, y, n, runs);
        for (int r = 0; r < count; r++) {
            if (runs[r].pixels)
                packrgb565(to, runs[r].pixels, runs[r].length);
            else
                fillsegment(to, offmap, runs[r].length);
            to += 2 * runs[r].length;
            x += runs[r].length;
            n -= runs[r].length;
        }
    }
}

// Splits map row y, columns x to x + n - 1, into runs of at most one tile each, up to
// runbatch of them; returns how many. A pixel right of the map would by the tile numbering
// fall into the next row's first tile, so the map's width ends the row.
static int maprowruns(long long x, int y, int n, Run *runs)
{
    long long width = (long long)xtiles * xtilesize, height = (long long)ytiles * ytilesize;
    if (n <= 0)
        return 0;
    if (xtilesize <= 0 || ytilesize <= 0 || y < 0 || y >= height) {
        runs[0] = {nullptr, n};
        return 1;
    }
    int ty = y % ytilesize;
    long long knr = (long long)xtiles * (y / ytilesize) + 1;
    int tx = 0;
    if (x >= 0) {
        knr += x / xtilesize;
        tx = (int)(x % xtilesize);
    }
    int count = 0;
    while (n > 0 && count < runbatch) {
        Run run;
        if (x < 0) {
            run = {nullptr, -x < n ? (int)-x : n};
        } else if (x >= width) {
            run = {nullptr, n};
        } else {
            int length = xtilesize - tx < n ? xtilesize - tx : n;
            run = {tilerow(knr, ty, tx, length), length};
            knr++;
            tx = 0;
        }
        runs[count++] = run;
        x += run.length;
        n -= run.length;
    }
    return count;
}

// Pixels tx to tx + length - 1 of row ty of cached tile knr, or null when there is none.
static const int *tilerow(long long knr, int ty, int tx, int length)
{
    if (knr < 1 || knr >= TILETABLE_SIZE)
        return nullptr;
    gdImagePtr im = tile[knr];
    if (im == nullptr || !im->trueColor || im->sx < tx + length || im->sy <= ty)
        return nullptr;
    return im->tpixels[ty] + tx;
}

static void fillsegment(char *to, uint16_t pixel, int n)
{
    for (int i = 0; i < n; i++)
        storepixel(to + 2 * i, pixel);
}

// The marker may reach past the box's right and bottom edges, which are the screen's.
static void putmarkerpixel(int x, int y, int colour)
{
    if (x < 1 || y < 1 || x > ScreenWidth || y > ScreenHeight)
        return;
    FB_PutPixel(x, y, colour);
}
