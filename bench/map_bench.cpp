// The map view's costs on a 480 × 272 screen: one whole map pass out of cached tiles, and
// the loading of one 256-pixel tile, each next to its floor: a plain copy of one screen,
// and the bare libpng decode of the same tile file.
#include "benchscreen.h"
#include "config/settings.h"
#include "window/pngwrite.h"
#include "draw/draw.h"
#include "map/compose.h"
#include "map/maploop.h"
#include "map/tilecache.h"

#include <benchmark/benchmark.h>
#include <gd.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Real tiles when the shared tile trees lie beside the source tree: a busy palette tile
// of the street map and a true-colour tile of the topographic one.
static const std::string realmaps = fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/maps";
static const std::string realpalette = realmaps + "/osm-carto/4/8/5.png";
static const std::string realtruecolour = realmaps + "/usgs-whitney/16/11230/25605.png";

static std::string tiledir;

static void runpasses(benchmark::State &state);
static void preparegrid(int columns, int rows, int maxtiles);
static void preparepass(int columns, int rows);
static void preparetiles();
static void preparewalk();
struct Walk {
    int sideways = 1, vertical = 1, down = 0;
};
static void walkstep(Walk *w);
static void removetiles();
static const char *tilefile(bool palette);
static gdImagePtr makemaptile(int column, int row);
static void writestreettile(const std::string &path);
static void writeterraintile(const std::string &path);
static void savetile(gdImagePtr im, const std::string &path);
static bool decodefloor(const char *path, std::vector<unsigned char> &rgba);

static void BM_ScreenCopy(benchmark::State &state)
{
    std::vector<char> from((size_t)benchwidth * benchheight * 2, 0x5A), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScreenCopy);

// The body of a map pass, step by step: the pass's own 500 µs pause is a wait, not work.
static void BM_MapPass(benchmark::State &state)
{
    preparepass(8, 6);
    runpasses(state);
}
BENCHMARK(BM_MapPass);

// The same pass and the same cached tiles on a 299 × 300 grid, nearly the whole tile
// table: counting and eviction must not grow with the grid.
static void BM_MapPassLargeGrid(benchmark::State &state)
{
    preparepass(299, 300);
    runpasses(state);
}
BENCHMARK(BM_MapPassLargeGrid);

// Touches that scroll a serpentine across the real USGS zoom-16 tree (12 × 10 true-colour
// tiles) with the default cache of 9 tiles and a 20-pixel step: sweeps right and left
// across the map, 14 touches down or up between them. Each touch is the viewer's: the
// touch mark and its flush, the move, then the whole next pass with its tile loading.
static void BM_ScrollWalk(benchmark::State &state)
{
    std::string olddir = fs::current_path();
    if (!fs::exists(realmaps + "/usgs-whitney/16") || chdir((realmaps + "/usgs-whitney").c_str()) != 0) {
        state.SkipWithError("no real tile tree at ../shared/maps/usgs-whitney/16");
        return;
    }
    preparewalk();
    Walk walk;
    for (auto _ : state) {
        walkstep(&walk);
        buildmappass();
        benchmark::ClobberMemory();
    }
    freetiles();
    if (chdir(olddir.c_str()) != 0)
        state.SkipWithError("cannot leave the tile tree");
}
BENCHMARK(BM_ScrollWalk);

// Every tile of the real USGS zoom-16 tree decoded once an iteration, as the viewer loads
// it, and the bare libpng decode of the same files: the tree's tiles vary far more than
// one file shows. The mean per tile is the time of an iteration over the 120 tiles.
static const std::string realtree = realmaps + "/usgs-whitney";

static void BM_TileDecodeTree(benchmark::State &state)
{
    std::string olddir = fs::current_path();
    if (!fs::exists(realtree + "/16") || chdir(realtree.c_str()) != 0) {
        state.SkipWithError("no real tile tree at ../shared/maps/usgs-whitney/16");
        return;
    }
    preparewalk();
    freetiles();
    int tiles = xtiles * ytiles;
    for (auto _ : state) {
        for (int knr = 1; knr <= tiles; knr++) {
            loadpng(&tile[knr], knr);
            benchmark::DoNotOptimize(tile[knr]->tpixels[128][128]);
            gdImageDestroy(tile[knr]);
            tile[knr] = nullptr;
        }
    }
    state.SetItemsProcessed(state.iterations() * tiles);
    if (chdir(olddir.c_str()) != 0)
        state.SkipWithError("cannot leave the tile tree");
}
BENCHMARK(BM_TileDecodeTree);

static void BM_PngDecodeFloorTree(benchmark::State &state)
{
    std::vector<std::string> paths;
    if (fs::exists(realtree + "/16"))
        for (const auto &column : fs::directory_iterator(realtree + "/16"))
            for (const auto &file : fs::directory_iterator(column.path()))
                paths.push_back(file.path());
    if (paths.empty()) {
        state.SkipWithError("no real tile tree at ../shared/maps/usgs-whitney/16");
        return;
    }
    std::vector<unsigned char> rgba;
    for (auto _ : state) {
        for (const std::string &path : paths) {
            if (!decodefloor(path.c_str(), rgba)) {
                state.SkipWithError("cannot decode a tile of the tree");
                return;
            }
            benchmark::DoNotOptimize(rgba.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)paths.size());
}
BENCHMARK(BM_PngDecodeFloorTree)->Name("BM_PngDecodeFloor/tree");

// The whole pass as the map loop runs it, pause included, to show what the pause weighs.
static void BM_DrawMapPass(benchmark::State &state)
{
    preparepass(8, 6);
    for (auto _ : state) {
        drawmappass();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawMapPass);

static void BM_TileLoad(benchmark::State &state, bool palette)
{
    preparetiles();
    std::string olddir = fs::current_path();
    if (chdir(tiledir.c_str()) != 0) {
        state.SkipWithError("cannot enter the tile directory");
        return;
    }
    int knr = palette ? 1 : 2;
    for (auto _ : state) {
        loadpng(&tile[knr], knr);
        benchmark::DoNotOptimize(tile[knr]->tpixels[128][128]);
        gdImageDestroy(tile[knr]);
        tile[knr] = nullptr;
    }
    if (chdir(olddir.c_str()) != 0)
        state.SkipWithError("cannot leave the tile directory");
}
BENCHMARK_CAPTURE(BM_TileLoad, palette, true);
BENCHMARK_CAPTURE(BM_TileLoad, truecolor, false);

static void BM_PngDecodeFloor(benchmark::State &state, bool palette)
{
    preparetiles();
    std::string path = tiledir + "/" + tilefile(palette);
    std::vector<unsigned char> rgba;
    for (auto _ : state) {
        if (!decodefloor(path.c_str(), rgba)) {
            state.SkipWithError("cannot decode the tile");
            return;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK_CAPTURE(BM_PngDecodeFloor, palette, true);
BENCHMARK_CAPTURE(BM_PngDecodeFloor, truecolor, false);

static void runpasses(benchmark::State &state)
{
    for (auto _ : state) {
        buildmappass();
        benchmark::ClobberMemory();
    }
}

// An empty cache for a grid of 256-pixel tiles on the benchmark screen, debug off.
static void preparegrid(int columns, int rows, int maxtiles)
{
    openbenchscreen();
    xtiles = columns;
    ytiles = rows;
    xtilesize = ytilesize = benchtile;
    cachemaxtiles = maxtiles;
    debug = 0;
    showsz = 1;
    screenrecord = 0;
    freetiles();
}

// A grid of columns × rows whose top-left 8 × 6 tiles are cached, the limit above their
// count, so the pass evicts and loads nothing; the origin is not on a tile edge, so each
// row crosses three tiles.
static void preparepass(int columns, int rows)
{
    preparegrid(columns, rows, 64);
    xvp = 3 * benchtile + 77;
    yvp = 2 * benchtile + 131;
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 8; c++)
            storetile(r * xtiles + c + 1, makemaptile(c, r));
}

// The real tree's configuration, and the first pass from the top-left corner.
static void preparewalk()
{
    preparegrid(12, 10, 9);
    zoomlevel = 16;
    toplefttile_x = 11228;
    toplefttile_y = 25600;
    scrollstep = 20;
    xvp = yvp = 0;
    buildmappass();
}

// One touch of the serpentine: 14 touches down (or up) after each sweep, otherwise
// sideways until the pass has clamped the view to the map's edge, then the other way. At
// the bottom it turns back up, so it runs as long as the benchmark wants.
static void walkstep(Walk *w)
{
    const int xmax = xtiles * xtilesize - xvpsize, ymax = ytiles * ytilesize - yvpsize;
    if (w->down == 0 && (w->sideways > 0 ? xvp >= xmax : xvp <= 0)) {
        w->sideways = -w->sideways;
        w->down = 14;
    }
    if (w->down > 0 && (w->vertical > 0 ? yvp >= ymax : yvp <= 0)) {
        w->vertical = -w->vertical;
        w->down = 0;
    }
    if (w->down > 0) {
        w->down--;
        actonzone(w->vertical > 0 ? 4 : 8, 240, w->vertical > 0 ? 260 : 10);
    } else {
        actonzone(w->sideways > 0 ? 2 : 6, w->sideways > 0 ? 470 : 10, 136);
    }
}

// A map directory of two tiles, ./10/100/200.png (palette) and ./10/101/200.png (true
// colour), made once per run.
static void preparetiles()
{
    freetiles();
    xtiles = 2;
    ytiles = 1;
    xtilesize = ytilesize = benchtile;
    zoomlevel = 10;
    toplefttile_x = 100;
    toplefttile_y = 200;
    debug = 0;
    if (!tiledir.empty())
        return;
    char name[] = "/tmp/karvo-tile-bench-XXXXXX";
    if (mkdtemp(name) == nullptr)
        return;
    tiledir = name;
    atexit(removetiles);
    fs::create_directories(tiledir + "/10/100");
    fs::create_directories(tiledir + "/10/101");
    std::string palette = tiledir + "/" + tilefile(true), truecolour = tiledir + "/" + tilefile(false);
    if (fs::exists(realpalette))
        fs::copy_file(realpalette, palette);
    else
        writestreettile(palette);
    if (fs::exists(realtruecolour))
        fs::copy_file(realtruecolour, truecolour);
    else
        writeterraintile(truecolour);
    printf("tiles: %s %s, %s %s\n", fs::exists(realpalette) ? "real" : "generated", palette.c_str(),
           fs::exists(realtruecolour) ? "real" : "generated", truecolour.c_str());
}

static void removetiles()
{
    std::error_code ignored;
    fs::remove_all(tiledir, ignored);
}

static const char *tilefile(bool palette) { return palette ? "10/100/200.png" : "10/101/200.png"; }

static gdImagePtr makemaptile(int column, int row)
{
    gdImagePtr t = gdImageCreateTrueColor(benchtile, benchtile);
    for (int y = 0; y < benchtile; y++)
        for (int x = 0; x < benchtile; x++)
            t->tpixels[y][x] = (((x + 40 * column) & 0xFF) << 16) | (((y + 40 * row) & 0xFF) << 8) |
                               ((x ^ y) & 0xFF);
    return t;
}

// A street map: land, water and parks as areas, roads with casings, blocks of houses.
static void writestreettile(const std::string &path)
{
    gdImagePtr im = gdImageCreate(benchtile, benchtile);
    int land = gdImageColorAllocate(im, 242, 239, 233);
    int water = gdImageColorAllocate(im, 170, 211, 223);
    int park = gdImageColorAllocate(im, 200, 250, 204);
    int house = gdImageColorAllocate(im, 217, 208, 201);
    int casing = gdImageColorAllocate(im, 160, 150, 140);
    int road = gdImageColorAllocate(im, 255, 255, 255);
    int major = gdImageColorAllocate(im, 252, 214, 164);
    gdImageFilledRectangle(im, 0, 0, 255, 255, land);
    gdPoint lake[] = {{0, 170}, {60, 150}, {120, 190}, {90, 255}, {0, 255}};
    gdImageFilledPolygon(im, lake, 5, water);
    gdImageFilledEllipse(im, 190, 60, 90, 70, park);
    for (int by = 8; by < 150; by += 23)
        for (int bx = 6; bx < 250; bx += 19)
            if ((bx * 7 + by * 3) % 5 != 0)
                gdImageFilledRectangle(im, bx, by, bx + 11 + bx % 4, by + 13 - by % 3, house);
    for (int i = 0; i < 6; i++) {
        int x1 = 10 + 41 * i, y2 = 255 - 33 * i;
        gdImageSetThickness(im, 7);
        gdImageLine(im, x1, 0, 255 - x1 / 2, y2, casing);
        gdImageSetThickness(im, 5);
        gdImageLine(im, x1, 0, 255 - x1 / 2, y2, i % 2 ? road : major);
    }
    for (int c = 0; c < 40; c++)
        gdImageColorAllocate(im, 200 + c, 190 + c, 180 + c / 2);
    for (int i = 0; i < 2000; i++)
        gdImageSetPixel(im, (i * 97) % 256, (i * 57 + i / 7) % 256, 7 + i % 40);
    savetile(im, path);
}

// A benchmark without its tile measures nothing: say so instead of timing placeholders.
static void savetile(gdImagePtr im, const std::string &path)
{
    char why[512];
    if (writegdpng(im, path.c_str(), why, sizeof why) != 0)
        fprintf(stderr, "karvo-bench: %s\n", why);
    gdImageDestroy(im);
}

// A shaded relief with contour lines and grain, like a scanned topographic sheet.
static void writeterraintile(const std::string &path)
{
    gdImagePtr im = gdImageCreateTrueColor(benchtile, benchtile);
    unsigned seed = 12345;
    for (int y = 0; y < benchtile; y++)
        for (int x = 0; x < benchtile; x++) {
            double h = 60 * sin(x / 23.0) * cos(y / 31.0) + 40 * sin((x + 2 * y) / 57.0);
            seed = seed * 1103515245u + 12345u;
            int grain = (int)((seed >> 16) % 13) - 6;
            int shade = 150 + (int)h + grain;
            bool contour = ((int)(h + 200) % 20) == 0;
            int r = contour ? 140 : shade + 30, g = contour ? 90 : shade + 20, b = contour ? 40 : shade;
            im->tpixels[y][x] = gdTrueColor(r < 0 ? 0 : r > 255 ? 255 : r, g < 0 ? 0 : g > 255 ? 255 : g,
                                            b < 0 ? 0 : b > 255 ? 255 : b);
        }
    savetile(im, path);
}

// The least any loader must do: read the file and decode it to 8-bit RGBA rows.
static bool decodefloor(const char *path, std::vector<unsigned char> &rgba)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    size_t rowbytes = png_get_rowbytes(png, info);
    rgba.resize(rowbytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = rgba.data() + y * rowbytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return width > 0;
}
