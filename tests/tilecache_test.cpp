// The tile cache on the device's scenarios: tiles loaded from a generated tile tree in a
// temporary map directory, placeholders for missing and broken files, eviction around the
// screen centre and a long scroll that must not let the cache grow.
#include "config/settings.h"
#include "window/pngwrite.h"
#include "map/compose.h"
#include "map/maploop.h"
#include "map/origin.h"
#include "map/tilecache.h"
#include "files.h"
#include "scratch.h"

#include <gd.h>
#include <gdfonts.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/inotify.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int grey = 0x5A5A5A;
const char *realmaps = KARVO_SOURCE_DIR "/../shared/maps";

// A map directory of its own for every test, the working directory while it runs, and a
// 4 × 3 grid of 256-pixel tiles at zoom 10 whose top-left tile is 100/200.
class TileTree : public ::testing::Test {
protected:
    std::unique_ptr<TempDir> scratch;
    std::string dir;

    void SetUp() override
    {
        scratch = std::make_unique<TempDir>("tilecache", true);
        dir = scratch->path;
        setgrid(4, 3, 256, 256);
        ScreenWidth = xvpsize = 480;
        ScreenHeight = yvpsize = 272;
        cachemaxtiles = 9;
        debug = 0;
        zoomlevel = 10;
        toplefttile_x = 100;
        toplefttile_y = 200;
        xvp = yvp = 0;
    }

    void TearDown() override
    {
        freetiles();
        debug = 0;
        scratch.reset();
    }

    static void setgrid(int columns, int rows, int width, int height)
    {
        xtiles = columns;
        ytiles = rows;
        xtilesize = width;
        ytilesize = height;
    }

    // The tile file of grid column c and row r.
    static std::string tilepath(int c, int r)
    {
        return "./" + std::to_string(zoomlevel) + "/" + std::to_string(toplefttile_x + c) + "/" +
               std::to_string(toplefttile_y + r) + ".png";
    }

    static void savepng(const std::string &path, gdImagePtr im)
    {
        fs::create_directories(fs::path(path).parent_path());
        char why[512];
        int failed = writegdpng(im, path.c_str(), why, sizeof why);
        gdImageDestroy(im);
        ASSERT_EQ(failed, 0) << why;
    }

    // Entries 1 .. n that hold an image.
    static std::set<int> cached(int n)
    {
        std::set<int> s;
        for (int i = 1; i <= n; i++)
            if (tile[i])
                s.insert(i);
        return s;
    }

    // Puts a 1 × 1 image into each entry, as if the tile had been loaded.
    static void fill(const std::set<int> &numbers)
    {
        for (int k : numbers)
            storetile(k, gdImageCreateTrueColor(1, 1));
    }
};

// What the library's own per-pixel calls make of a decoded source: the reference for the
// row-at-a-time conversion of the loader.
gdImagePtr referencetile(gdImagePtr src)
{
    gdImagePtr dst = gdImageCreateTrueColor(xtilesize, ytilesize);
    if (src->trueColor) {
        gdImageCopy(dst, src, 0, 0, 0, 0, src->sx, src->sy);
    } else {
        for (int y = 0; y < src->sy; y++)
            for (int x = 0; x < src->sx; x++) {
                int i = gdImageGetPixel(src, x, y);
                gdImageSetPixel(dst, x, y, src->red[i] * 65536 + src->green[i] * 256 + src->blue[i]);
            }
    }
    return dst;
}

// Number of pixels in which two true-colour images of the tile size differ.
int differences(gdImagePtr a, gdImagePtr b)
{
    int n = 0;
    for (int y = 0; y < ytilesize; y++)
        for (int x = 0; x < xtilesize; x++)
            n += a->tpixels[y][x] != b->tpixels[y][x];
    return n;
}

// Loads grid tile knr with the given debug level and returns what it printed.
std::string loadcaptured(int knr, int level)
{
    debug = level;
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadpng(&tile[knr], knr), 0);
    debug = 0;
    return testing::internal::GetCapturedStdout();
}

gdImagePtr palettewithtransparency()
{
    gdImagePtr im = gdImageCreate(256, 256);
    int colours[200];
    for (int i = 0; i < 200; i++)
        colours[i] = gdImageColorAllocate(im, (i * 7) & 0xFF, (i * 13) & 0xFF, 255 - i);
    gdImageColorTransparent(im, colours[3]);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            gdImageSetPixel(im, x, y, colours[(x / 8 + y * 3) % 200]);
    return im;
}

// A palette image of the given number of colours; the library writes 2 colours with 1 bit
// a pixel, 4 with 2 bits and 16 with 4.
gdImagePtr palettecolours(int width, int height, int count)
{
    gdImagePtr im = gdImageCreate(width, height);
    for (int i = 0; i < count; i++)
        gdImageColorAllocate(im, 255 - i * 9, 10 + i * 7, (i * 61) & 0xFF);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            gdImageSetPixel(im, x, y, (x / 10 + y / 7 + x * y) % count);
    return im;
}

gdImagePtr truecolour(int width, int height)
{
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            im->tpixels[y][x] = gdTrueColor(x & 0xFF, y & 0xFF, (x * y) & 0xFF);
    return im;
}

// Every alpha value the PNG can carry once the library has cut it to seven bits.
gdImagePtr truecolourwithalpha()
{
    gdImagePtr im = gdImageCreateTrueColor(256, 256);
    gdImageAlphaBlending(im, 0);
    gdImageSaveAlpha(im, 1);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            im->tpixels[y][x] = gdTrueColorAlpha(x, 255 - y, (x + y) & 0xFF, (x + 2 * y) % 128);
    return im;
}

// A true-colour PNG with one transparent colour (a tRNS chunk, no alpha channel).
gdImagePtr truecolourwithtransparentcolour()
{
    gdImagePtr im = truecolour(256, 256);
    int key = gdTrueColor(10, 20, 30);
    for (int y = 0; y < 256; y += 3)
        for (int x = 0; x < 256; x += 5)
            im->tpixels[y][x] = key;
    gdImageColorTransparent(im, key);
    return im;
}

gdImagePtr interlaced(gdImagePtr im)
{
    gdImageInterlace(im, 1);
    return im;
}

gdImagePtr palettesized(int width, int height)
{
    gdImagePtr im = gdImageCreate(width, height);
    int a = gdImageColorAllocate(im, 200, 10, 10), b = gdImageColorAllocate(im, 10, 200, 10);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            gdImageSetPixel(im, x, y, (x / 10 + y / 10) % 2 ? a : b);
    return im;
}

// PNG kinds the library does not write: grey, 16 bits a sample, or palette indexes beyond
// the palette, written with libpng. Bytes give each row's samples.
void writeraw(const std::string &path, int width, int height, int type, int depth,
              const std::function<unsigned char(int, int)> &byte, int palettesize = 0)
{
    fs::create_directories(fs::path(path).parent_path());
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(palettesize);
    for (int i = 0; i < palettesize; i++)
        palette[i] = {(png_byte)(50 * i), (png_byte)(200 - 40 * i), 77};
    if (palettesize > 0) {
        png_set_PLTE(png, info, palette.data(), palettesize);
        png_set_check_for_invalid_index(png, 0);
    }
    png_write_info(png, info);
    int bytesperrow = (int)png_get_rowbytes(png, info);
    std::vector<unsigned char> row(bytesperrow);
    for (int y = 0; y < height; y++) {
        for (int i = 0; i < bytesperrow; i++)
            row[i] = byte(i, y);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// The first bytes of a file, cut to n.
void truncatefile(const std::string &path, long n) { fs::resize_file(path, (uintmax_t)n); }

// Tile files the loader meets on the SD card, each written as the tile of column 0, row 0.
struct Source {
    const char *name;
    std::function<void(const std::string &)> write;
};

std::function<void(const std::string &)> image(std::function<gdImagePtr()> make)
{
    return [make](const std::string &path) {
        gdImagePtr im = make();
        fs::create_directories(fs::path(path).parent_path());
        char why[512];
        int failed = writegdpng(im, path.c_str(), why, sizeof why);
        gdImageDestroy(im);
        EXPECT_EQ(failed, 0) << why;
    };
}

const Source sources[] = {
    {"palette with a transparent colour", image(palettewithtransparency)},
    {"palette of 2 colours", image([] { return palettecolours(256, 256, 2); })},
    {"palette of 4 colours", image([] { return palettecolours(256, 256, 4); })},
    {"palette of 16 colours", image([] { return palettecolours(256, 256, 16); })},
    {"palette of 16 colours, 100x100", image([] { return palettecolours(100, 100, 16); })},
    {"palette of 2 colours, 300x77", image([] { return palettecolours(300, 77, 2); })},
    {"palette 100x100", image([] { return palettesized(100, 100); })},
    {"palette 300x300", image([] { return palettesized(300, 300); })},
    {"interlaced palette", image([] { return interlaced(palettewithtransparency()); })},
    {"true colour", image([] { return truecolour(256, 256); })},
    {"true colour with alpha", image(truecolourwithalpha)},
    {"true colour with a transparent colour", image(truecolourwithtransparentcolour)},
    {"true colour 100x100", image([] { return truecolour(100, 100); })},
    {"true colour 300x300", image([] { return truecolour(300, 300); })},
    {"true colour 300x40", image([] { return truecolour(300, 40); })},
    {"interlaced true colour", image([] { return interlaced(truecolour(256, 256)); })},
    {"grey", [](const std::string &p) { writeraw(p, 256, 256, PNG_COLOR_TYPE_GRAY, 8, [](int x, int y) { return (unsigned char)(x ^ y); }); }},
    {"grey of 2 bits", [](const std::string &p) { writeraw(p, 256, 256, PNG_COLOR_TYPE_GRAY, 2, [](int x, int y) { return (unsigned char)(x * 3 + y); }); }},
    {"16-bit RGB", [](const std::string &p) { writeraw(p, 256, 256, PNG_COLOR_TYPE_RGB, 16, [](int x, int y) { return (unsigned char)(x * 7 + y); }); }},
    {"palette indexes beyond the palette",
     [](const std::string &p) { writeraw(p, 256, 256, PNG_COLOR_TYPE_PALETTE, 8, [](int x, int y) { return (unsigned char)((x + y) % 9); }, 5); }},
    {"true colour cut in its image data", [](const std::string &p) { image([] { return truecolour(256, 256); })(p); truncatefile(p, (long)fs::file_size(p) / 2); }},
    {"palette cut in its image data", [](const std::string &p) { image(palettewithtransparency)(p); truncatefile(p, (long)fs::file_size(p) / 2); }},
    // The image data is whole; only the end chunk (12 bytes) is missing.
    {"true colour without its end", [](const std::string &p) { image([] { return truecolour(256, 256); })(p); truncatefile(p, (long)fs::file_size(p) - 12); }},
    {"palette without its end", [](const std::string &p) { image(palettewithtransparency)(p); truncatefile(p, (long)fs::file_size(p) - 12); }},
    {"signature only", [](const std::string &p) { fs::create_directories(fs::path(p).parent_path()); FILE *f = fopen(p.c_str(), "wb"); fputs("\x89PNG\r\n\x1a\n", f); fclose(f); }},
};

} // namespace

TEST_F(TileTree, EveryTileEqualsTheLibrarysDecodingAndPerPixelConversion)
{
    // Whatever the file, the cached tile is what the library's decoder and its per-pixel
    // calls make of it, or the grey placeholder where the library refuses the file.
    for (const Source &s : sources) {
        SCOPED_TRACE(s.name);
        fs::remove_all("10");
        s.write(tilepath(0, 0));
        loadcaptured(1, 0);
        ASSERT_NE(tile[1], nullptr);
        ASSERT_TRUE(tile[1]->trueColor);
        ASSERT_EQ(tile[1]->sx, 256);
        ASSERT_EQ(tile[1]->sy, 256);
        gdImagePtr src = readpng(tilepath(0, 0));
        gdImagePtr want = gdImageCreateTrueColor(256, 256);
        if (src) {
            gdImageDestroy(want);
            want = referencetile(src);
            gdImageDestroy(src);
        } else {
            gdImageFilledRectangle(want, 0, 0, 255, 255, grey);
        }
        EXPECT_EQ(differences(tile[1], want), 0);
        gdImageDestroy(want);
        freetiles();
    }
}

TEST_F(TileTree, TheSourcesExerciseWhatTheConversionMustGetRight)
{
    // The reference above only proves something if the library really hands over these
    // sources as they are meant: alpha kept, the transparent colour set, palettes intact.
    savepng(tilepath(0, 0), truecolourwithalpha());
    gdImagePtr alpha = readpng(tilepath(0, 0));
    savepng(tilepath(0, 0), truecolourwithtransparentcolour());
    gdImagePtr keyed = readpng(tilepath(0, 0));
    savepng(tilepath(0, 0), palettewithtransparency());
    gdImagePtr palette = readpng(tilepath(0, 0));
    ASSERT_TRUE(alpha && keyed && palette);
    EXPECT_TRUE(alpha->trueColor);
    EXPECT_EQ(gdTrueColorGetAlpha(alpha->tpixels[0][64]), 64);
    EXPECT_EQ(gdTrueColorGetAlpha(alpha->tpixels[0][127]), 127);
    EXPECT_EQ(keyed->transparent, gdTrueColor(10, 20, 30));
    EXPECT_FALSE(palette->trueColor);
    EXPECT_GE(palette->transparent, 0);
    gdImageDestroy(alpha);
    gdImageDestroy(keyed);
    gdImageDestroy(palette);

    // The header of each file: bit depth, colour type and interlacing as meant.
    struct Header {
        const char *name;
        int depth, type, interlace;
    };
    const Header headers[] = {
        {"palette of 2 colours", 1, PNG_COLOR_TYPE_PALETTE, 0},
        {"palette of 4 colours", 2, PNG_COLOR_TYPE_PALETTE, 0},
        {"palette of 16 colours", 4, PNG_COLOR_TYPE_PALETTE, 0},
        {"palette with a transparent colour", 8, PNG_COLOR_TYPE_PALETTE, 0},
        {"interlaced palette", 8, PNG_COLOR_TYPE_PALETTE, 1},
        {"true colour", 8, PNG_COLOR_TYPE_RGB, 0},
        {"true colour with alpha", 8, PNG_COLOR_TYPE_RGB_ALPHA, 0},
        {"interlaced true colour", 8, PNG_COLOR_TYPE_RGB, 1},
        {"grey of 2 bits", 2, PNG_COLOR_TYPE_GRAY, 0},
        {"16-bit RGB", 16, PNG_COLOR_TYPE_RGB, 0},
    };
    for (const Header &h : headers) {
        SCOPED_TRACE(h.name);
        const Source *source = nullptr;
        for (const Source &s : sources)
            if (std::string(s.name) == h.name)
                source = &s;
        ASSERT_NE(source, nullptr);
        fs::remove_all("10");
        source->write(tilepath(0, 0));
        unsigned char ihdr[29] = {};
        FILE *f = fopen(tilepath(0, 0).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fread(ihdr, 1, sizeof ihdr, f), sizeof ihdr);
        fclose(f);
        EXPECT_EQ(ihdr[24], h.depth);
        EXPECT_EQ(ihdr[25], h.type);
        EXPECT_EQ(ihdr[28], h.interlace);
    }
}

TEST_F(TileTree, ConvertedTilesAreOpaqueAndSizedToTheTile)
{
    // A transparent palette colour shows its own red, green and blue; alpha over the black
    // tile darkens; a small source leaves black; a large one is cut at the tile's edges.
    savepng(tilepath(0, 0), palettewithtransparency());
    savepng(tilepath(1, 0), truecolourwithalpha());
    savepng(tilepath(2, 0), palettesized(100, 100));
    savepng(tilepath(3, 0), truecolour(300, 300));
    for (int k = 1; k <= 4; k++)
        loadcaptured(k, 0);
    // Colour 3 is transparent in the palette; it first appears at x 0, y 1 ((0 + 3) % 200).
    EXPECT_EQ(tile[1]->tpixels[1][0], gdTrueColor(21, 39, 252));
    // Column 64, row 0: alpha 64 over black keeps 63/127 of each colour.
    EXPECT_EQ(tile[2]->tpixels[0][64], gdTrueColor(64 * 63 / 127, 255 * 63 / 127, 64 * 63 / 127));
    EXPECT_EQ(tile[2]->tpixels[0][127], 0); // fully transparent: the tile's black
    EXPECT_EQ(tile[3]->tpixels[0][0], gdTrueColor(10, 200, 10));
    EXPECT_EQ(tile[3]->tpixels[99][99], gdTrueColor(10, 200, 10));
    EXPECT_EQ(tile[3]->tpixels[99][100], 0);
    EXPECT_EQ(tile[3]->tpixels[100][0], 0);
    EXPECT_EQ(tile[3]->tpixels[255][255], 0);
    EXPECT_EQ(tile[4]->tpixels[255][255], gdTrueColor(255, 255, 1)); // 255 * 255 & 0xFF
    for (int k = 1; k <= 4; k++)
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                ASSERT_EQ(gdTrueColorGetAlpha(tile[k]->tpixels[y][x]), 0) << k << " " << x << "," << y;
}

TEST_F(TileTree, LoaderReportsEachKindOfFileOnStandardOutput)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string lines;
        bool placeholder;
    };
    const std::string p = "./10/100/200.png";
    const Case cases[] = {
        {"missing", [] {}, "load " + p + "\ncould not open " + p + "\n", true},
        {"broken",
         [&] {
             fs::create_directories("10/100");
             FILE *f = fopen(p.c_str(), "wb");
             fputs("\x89PNG\r\n\x1a\n but nothing after the signature", f);
             fclose(f);
         },
         "load " + p + "\nBroken png-file: " + p + "\n ", true},
        {"empty file",
         [&] {
             fs::create_directories("10/100");
             fclose(fopen(p.c_str(), "wb"));
         },
         "load " + p + "\nBroken png-file: " + p + "\n ", true},
        {"palette", [&] { savepng(p, palettesized(256, 256)); }, "load " + p + "\n", false},
        {"true colour", [&] { savepng(p, truecolour(256, 256)); },
         "load " + p + "\n" + p + " is not a 256c palette image. Converting it\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("10");
        c.prepare();
        EXPECT_EQ(loadcaptured(1, 1), c.lines);
        freetiles();
        EXPECT_EQ(loadcaptured(1, 0), "");
        ASSERT_NE(tile[1], nullptr);
        gdImagePtr im = tile[1];
        bool allgrey = true;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                allgrey = allgrey && im->tpixels[y][x] == grey;
        EXPECT_EQ(allgrey, c.placeholder);
        freetiles();
    }
}

TEST_F(TileTree, NumbersAboveTheGridAreRefusedAndLeaveTheEntryEmpty)
{
    for (int knr : {13, 14, 17}) {
        EXPECT_EQ(loadcaptured(knr, 1), "loadpng error: knr > xtiles*ytiles\n") << knr;
        EXPECT_EQ(tile[knr], nullptr);
        EXPECT_EQ(loadcaptured(knr, 0), "");
        EXPECT_EQ(tile[knr], nullptr);
    }
    // The last tile of the grid is still a tile.
    loadcaptured(12, 0);
    EXPECT_NE(tile[12], nullptr);
}

TEST_F(TileTree, AnEntryThatHoldsATileIsLeftAsItIs)
{
    gdImagePtr held = gdImageCreateTrueColor(256, 256);
    tile[5] = held;
    EXPECT_EQ(loadcaptured(5, 1), "");
    EXPECT_EQ(tile[5], held);
}

TEST_F(TileTree, DebugAnnotationIsWrittenOnlyWhenLoadedWithDebug)
{
    // Grid tile 6 is column 1, row 1: the number line counts from 1.
    struct Case {
        const char *name;
        bool file;
        const char *status;
    };
    const Case cases[] = {
        {"missing tile", false, "not found: ./10/101/201.png"},
        {"good tile", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("10");
        if (c.file)
            savepng(tilepath(1, 1), truecolour(256, 256));
        loadcaptured(6, 0);
        gdImagePtr plain = tile[6];
        tile[6] = nullptr;
        loadcaptured(6, 1);
        gdImagePtr annotated = tile[6];
        ASSERT_TRUE(plain && annotated);
        EXPECT_GT(differences(plain, annotated), 0);

        gdImageRectangle(plain, 0, 0, 255, 255, 0x40800000);
        gdImageString(plain, gdFontGetSmall(), 10, 10, (unsigned char *)"./10/101/201.png", 0x8C000000);
        gdImageString(plain, gdFontGetSmall(), 10, 25, (unsigned char *)"KNR: 6 (2 / 2)", 0x8C000000);
        gdImageString(plain, gdFontGetSmall(), 10, 40, (unsigned char *)c.status, 0x8C000000);
        EXPECT_EQ(differences(plain, annotated), 0);
        gdImageDestroy(plain);
        freetiles();
    }
}

TEST_F(TileTree, SmallTilesCarryTheOutlineOnlyWhereItFits)
{
    // The outline is drawn for 256 pixels whatever the tile size, so a 64-pixel tile shows
    // only its top and left edges.
    setgrid(4, 3, 64, 64);
    loadcaptured(1, 1);
    ASSERT_NE(tile[1], nullptr);
    EXPECT_NE(tile[1]->tpixels[0][63], grey);
    EXPECT_NE(tile[1]->tpixels[63][0], grey);
    EXPECT_EQ(tile[1]->tpixels[63][63], grey);
    EXPECT_EQ(tile[1]->tpixels[5][63], grey);
}

TEST_F(TileTree, LoadingFollowsTheViewport)
{
    // 480 × 272 over a 4 × 3 grid of 256-pixel tiles (1024 × 768 pixels): samples at
    // 0, 256 and 512 pixels right of and below the viewport's top-left pixel.
    struct Case {
        int xvp, yvp;
        std::set<int> loaded;
    };
    const Case cases[] = {
        {0, 0, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        {100, 50, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        // The samples of the row below the map (14 to 16) are refused.
        {256, 256, {6, 7, 8, 10, 11, 12}},
        // At the right edge the sample past the last column names the next row's first
        // tile, which is loaded like any other; in the last row it names 13, refused.
        {544, 0, {3, 4, 5, 7, 8, 9, 11, 12}},
        {544, 496, {7, 8, 9, 11, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xvp << "/" << c.yvp);
        xvp = c.xvp;
        yvp = c.yvp;
        loadviewtiles();
        EXPECT_EQ(cached(20), c.loaded);
        freetiles();
    }
}

TEST_F(TileTree, LoadingATileReportsItAroundTheLoadersLines)
{
    xvp = 544;
    yvp = 496;
    fill({7, 8, 9, 11});
    debug = 1;
    testing::internal::CaptureStdout();
    loadviewtiles();
    std::string out = testing::internal::GetCapturedStdout();
    debug = 0;
    EXPECT_EQ(out, "\nLoad tile 12\nload ./10/103/202.png\ncould not open ./10/103/202.png\n\nTile 12 loaded\n"
                   "\nLoad tile 13\nloadpng error: knr > xtiles*ytiles\n\nTile 13 loaded\n"
                   "\nLoad tile 15\nloadpng error: knr > xtiles*ytiles\n\nTile 15 loaded\n"
                   "\nLoad tile 16\nloadpng error: knr > xtiles*ytiles\n\nTile 16 loaded\n"
                   "\nLoad tile 17\nloadpng error: knr > xtiles*ytiles\n\nTile 17 loaded\n");
    EXPECT_EQ(tile[13], nullptr);
}

TEST_F(TileTree, CountingCoversTheGridOnly)
{
    fill({1, 5, 12, 13});
    debug = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(counttiles(), 3);
    debug = 0;
    EXPECT_EQ(counttiles(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cached: 3\n");
}

TEST_F(TileTree, EvictionKeepsTheTilesAroundTheCentre)
{
    // 10 × 10 grid; the screen centre at map pixel (xvp + 240, yvp + 136).
    setgrid(10, 10, 256, 256);
    struct Case {
        const char *name;
        int xvp, yvp, maxtiles;
        std::set<int> before, after;
    };
    // Centre tile 12 (column 1, row 1): 2, 11, 13, 22 lie at distance 1, 3 at 2, 4 at 3.
    const std::set<int> near = {2, 3, 11, 12, 13, 22};
    std::set<int> nine = near, ten = near;
    nine.insert({50, 77, 100});
    ten.insert({50, 77, 100, 4});
    const Case cases[] = {
        {"9 cached, 9 allowed: nothing goes", 16, 120, 9, nine, nine},
        {"10 cached: every far tile goes", 16, 120, 9, ten, near},
        {"all near: all stay however many", 16, 120, 2, near, near},
        // Column 9 of row 0 is tile 10, at its own column and row: kept at distance 2 from
        // column 7, evicted at distance 10 from column 0 of the next row (tile 11).
        {"last column, centre 8", 7 * 256 - 240, 0, 1, {8, 10, 12}, {8, 10}},
        {"last column, centre 11", 0, 256, 1, {10, 11, 12, 21}, {11, 12, 21}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freetiles();
        xvp = c.xvp;
        yvp = c.yvp;
        cachemaxtiles = c.maxtiles;
        fill(c.before);
        evicttiles(counttiles());
        EXPECT_EQ(cached(100), c.after);
    }
}

TEST_F(TileTree, EachEvictedTileIsReportedWithItsDistance)
{
    setgrid(10, 10, 256, 256);
    xvp = 16;
    yvp = 120; // centre tile 12
    fill({2, 12, 4, 50, 100});
    cachemaxtiles = 3;
    debug = 1;
    testing::internal::CaptureStderr();
    evicttiles(counttiles());
    debug = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cached: 5\n"
              "\nDelete tile 4 xdiff: 2 and ydiff 1\n "
              "\nDelete tile 50 xdiff: 8 and ydiff 3\n "
              "\nDelete tile 100 xdiff: 8 and ydiff 8\n ");
    EXPECT_EQ(cached(100), (std::set<int>{2, 12}));
}

TEST_F(TileTree, ALongScrollKeepsTheCacheAndMemoryBounded)
{
    // A 40 × 40 map whose files are all missing: every tile is a 256 KB placeholder.
    setgrid(40, 40, 256, 256);
    int firstlap = 0, peak = 0, passes = 0, mostcached = 0;
    for (int lap = 0; lap < 3; lap++) {
        // A serpentine over the whole map, 64 pixels per touch.
        for (int band = 0; band < 10; band++) {
            yvp = band * 1000;
            for (int step = 0; step <= 160; step++) {
                int along = step * 64;
                xvp = band % 2 ? 10240 - along : along;
                clampviewport();
                evicttiles(counttiles());
                int kept = counttiles();
                ASSERT_LE(kept, 13);
                loadviewtiles();
                int now = counttiles();
                // At most the 3 × 3 samples of a 480 × 272 viewport join in a pass.
                ASSERT_LE(now, kept + 9);
                mostcached = std::max(mostcached, now);
                passes++;
            }
        }
        int resident = get_mem_from_proc() * 4;
        if (lap == 0)
            firstlap = resident;
        peak = std::max(peak, resident);
    }
    printf("long scroll: %d passes, at most %d tiles cached, resident %d KB after the first lap, "
           "%d KB at most\n",
           passes, mostcached, firstlap, peak);
    EXPECT_LE(mostcached, 13 + 9);
#ifndef __SANITIZE_ADDRESS__
    // Two further laps load thousands of tiles more; the resident size must not follow them.
    // (AddressSanitizer holds freed memory back on purpose, so there it says nothing.)
    EXPECT_LT(peak - firstlap, 4096);
#endif
}

TEST_F(TileTree, RealPaletteAndTrueColourTilesConvertExactly)
{
    if (!fs::exists(realmaps))
        GTEST_SKIP() << "no real tile trees at " << realmaps;
    // osm-carto holds palette tiles of 1, 4 and 8 bits; usgs-whitney true-colour tiles.
    const std::string files[] = {
        std::string(realmaps) + "/osm-carto/0/0/0.png",
        std::string(realmaps) + "/osm-carto/2/1/1.png",
        std::string(realmaps) + "/osm-carto/4/8/5.png",
        std::string(realmaps) + "/osm-carto/4/0/0.png",
        std::string(realmaps) + "/osm-carto/4/0/10.png",
        std::string(realmaps) + "/usgs-whitney/12/700/1600.png",
        std::string(realmaps) + "/usgs-whitney/16/11230/25605.png",
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        if (!fs::exists(file))
            continue;
        fs::remove_all("10");
        fs::create_directories("10/100");
        fs::copy_file(file, tilepath(0, 0));
        loadcaptured(1, 0);
        gdImagePtr src = readpng(tilepath(0, 0));
        ASSERT_TRUE(src && tile[1]);
        gdImagePtr want = referencetile(src);
        EXPECT_EQ(differences(tile[1], want), 0);
        gdImageDestroy(want);
        gdImageDestroy(src);
        freetiles();
    }
}

namespace {

// The cache as the rules have it, entry by entry: the filled numbers with the debug of
// their load, and the lines of every pass. A tile evicted in a pass and sampled again by
// the same pass, loaded with debug as it is now, needs no read of its file.
struct ModelCache {
    std::map<int, bool> cached; // number -> loaded with debug on
    std::string out, err;
    long reads = 0, loads = 0;

    void pass()
    {
        char line[512];
        int count = (int)cached.size();
        if (debug != 0) {
            snprintf(line, sizeof line, "cached: %d\n", count);
            err += line;
        }
        std::map<int, bool> evicted;
        if (count > cachemaxtiles) {
            int centre = xtiles * ((yvp + ScreenHeight / 2) / ytilesize) + (xvp + ScreenWidth / 2) / xtilesize + 1;
            for (auto it = cached.begin(); it != cached.end();) {
                int xdiff = abs((it->first - 1) % xtiles - (centre - 1) % xtiles);
                int ydiff = abs((it->first - 1) / xtiles - (centre - 1) / xtiles);
                if (xdiff + ydiff <= 2) {
                    ++it;
                    continue;
                }
                if (debug != 0) {
                    snprintf(line, sizeof line, "\nDelete tile %d xdiff: %d and ydiff %d\n ", it->first, xdiff, ydiff);
                    err += line;
                }
                evicted[it->first] = it->second;
                it = cached.erase(it);
            }
        }
        for (int dy = 0; dy < yvpsize + ytilesize; dy += ytilesize)
            for (int dx = 0; dx < xvpsize + xtilesize; dx += xtilesize) {
                int knr = (yvp + dy) / ytilesize * xtiles + (xvp + dx) / xtilesize + 1;
                if (cached.count(knr))
                    continue;
                std::string lines = "\nLoad tile " + std::to_string(knr) + "\n";
                if (knr > xtiles * ytiles) {
                    lines += "loadpng error: knr > xtiles*ytiles\n";
                } else {
                    // Every tile of the real tree is a true-colour file.
                    std::string path = "./16/" + std::to_string(toplefttile_x + (knr - 1) % xtiles) + "/" +
                                       std::to_string(toplefttile_y + (knr - 1) / xtiles) + ".png";
                    lines += "load " + path + "\n" + path + " is not a 256c palette image. Converting it\n";
                    loads++;
                    auto back = evicted.find(knr);
                    if (back == evicted.end() || back->second != (debug != 0))
                        reads++;
                    cached[knr] = debug != 0;
                }
                lines += "\nTile " + std::to_string(knr) + " loaded\n";
                if (debug != 0)
                    out += lines;
            }
    }
};

// Tile files opened in the watched folders since the last call.
long openedsince(int watcher)
{
    long n = 0;
    alignas(inotify_event) char buf[65536];
    ssize_t got;
    while ((got = read(watcher, buf, sizeof buf)) > 0)
        for (char *p = buf; p < buf + got; p += sizeof(inotify_event) + ((inotify_event *)p)->len)
            n += ((inotify_event *)p)->len > 0; // a file in the folder, not the folder itself
    return n;
}

} // namespace

TEST_F(TileTree, ASerpentineAcrossTheRealTreeReadsOnlyTilesNewToThePass)
{
    // The USGS zoom-16 tree, 12 x 10 true-colour tiles, copied so that no other test's
    // reads are counted. Sweeps right and left across the whole map, 20 pixels a touch,
    // 14 touches down between them; one sweep runs with debug off and ends it, so tiles
    // loaded without the annotation are evicted and needed again with debug on.
    const std::string tree = std::string(realmaps) + "/usgs-whitney/16";
    if (!fs::exists(tree))
        GTEST_SKIP() << "no real tile tree at " << tree;
    fs::copy(tree, "16", fs::copy_options::recursive);
    setgrid(12, 10, 256, 256);
    zoomlevel = 16;
    toplefttile_x = 11228;
    toplefttile_y = 25600;
    int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    for (int x = toplefttile_x; x < toplefttile_x + xtiles; x++)
        ASSERT_GE(inotify_add_watch(watcher, ("16/" + std::to_string(x)).c_str(), IN_OPEN), 0);

    ModelCache model;
    long opened = 0, touches = 0;
    auto pass = [&] {
        clampviewport();
        model.pass();
        evicttiles(counttiles());
        loadviewtiles();
        fflush(stdout);
        opened += openedsince(watcher);
    };
    debug = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pass();
    long first = opened;
    opened = model.reads = model.loads = 0;
    const int xmax = xtiles * xtilesize - xvpsize, ymax = ytiles * ytilesize - yvpsize;
    for (int band = 0;; band++) {
        debug = band == 3 ? 0 : 1;
        for (int i = 0; i < (xmax + 19) / 20; i++, touches++) {
            xvp += band % 2 ? -20 : 20;
            pass();
        }
        if (yvp >= ymax)
            break;
        for (int i = 0; i < 14 && yvp < ymax; i++, touches++) {
            yvp += 20;
            pass();
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    debug = 0;
    close(watcher);
    printf("serpentine: %ld touches, %ld tiles loaded, %ld tile files read (%.3f a touch)\n", touches,
           model.loads, opened, (double)opened / touches);
    EXPECT_EQ(first, 9);
    EXPECT_TRUE(out == model.out) << "the loading lines differ from the rules";
    EXPECT_TRUE(err == model.err) << "the counting and eviction lines differ from the rules";
    EXPECT_EQ(opened, model.reads) << "a file was read that the pass had in hand, or one was not read";
    // A straight sweep brings a new column of three sampled tiles every 12.8 touches, and
    // a tile new to the pass must be read: 0.23 a sideways touch is the floor here.
    EXPECT_LE((double)opened / touches, 0.25);
}
