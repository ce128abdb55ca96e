// Composition of the viewport and its overlays on a back buffer set up in memory, with
// guard bytes on both sides so any write outside the buffer shows.
#include "config/settings.h"
#include "device/fbrender.h"
#include "draw/text.h"
#include "map/compose.h"
#include "map/tilecache.h"
#include "backbuffer.h"
#include "files.h"
#include "scratch.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const unsigned char guardbyte = 0xA5;
const uint16_t untouched = 0x1111;
const uint16_t offmap565 = 0x8410; // 0x808080 packed
const uint16_t fill565 = 0xFFD9, frame565 = 0xAD55;
const uint16_t centre565 = 0xA145, inner565 = 0x632C, tips565 = 0x0000;

using Pixel = std::pair<int, int>;

class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        makescreen(480, 272);
        grid(4, 3, 256, 256);
        xvp = yvp = 0;
    }

    void TearDown() override
    {
        freetiles();
        dropbackbuffer();
        statmpath = "/proc/self/statm";
    }

    // A device of width × height; the configured screen and the viewport as given (the
    // whole device when left out).
    void makescreen(int width, int height, int screenwidth = -1, int screenheight = -1)
    {
        makebackbuffer(width, height, screenwidth, screenheight, untouched, guardbyte);
        xvpsize = ScreenWidth;
        yvpsize = ScreenHeight;
    }

    static void grid(int columns, int rows, int width, int height)
    {
        xtiles = columns;
        ytiles = rows;
        xtilesize = width;
        ytilesize = height;
    }

    // Every tile of the grid cached, with pixels that differ everywhere and carry alpha
    // bits, which the composition must ignore.
    static void cacheall(unsigned seed = 1)
    {
        for (int k = 1; k <= xtiles * ytiles; k++) {
            tile[k] = gdImageCreateTrueColor(xtilesize, ytilesize);
            for (int y = 0; y < ytilesize; y++)
                for (int x = 0; x < xtilesize; x++) {
                    seed = seed * 1103515245u + 12345u;
                    tile[k]->tpixels[y][x] = (int)((seed >> 1) & 0x7FFFFFFF);
                }
        }
    }

    // The library's own value of a map pixel, through the tile numbering.
    static uint32_t librarypixel(int x, int y)
    {
        int knr = xtiles * (y / ytilesize) + x / xtilesize + 1;
        return (uint32_t)gdImageGetPixel(tile[knr], x % xtilesize, y % ytilesize);
    }

    TempDir scratch{"statm"};

    std::string writefile(const char *contents)
    {
        std::string path = scratch / "statm";
        EXPECT_TRUE(writetext(path, contents));
        return path;
    }
};

} // namespace

TEST_F(Screen, ViewportAt100By50ShowsTheTilesPixels)
{
    cacheall();
    xvp = 100;
    yvp = 50;
    composeviewport();
    EXPECT_EQ(getcolor(100, 50), (uint32_t)tile[1]->tpixels[50][100]);
    EXPECT_EQ(backpixel(0, 0), rgb565((uint32_t)tile[1]->tpixels[50][100]));
    EXPECT_EQ(getcolor(300, 50), (uint32_t)tile[2]->tpixels[50][44]);
    EXPECT_EQ(backpixel(200, 0), rgb565((uint32_t)tile[2]->tpixels[50][44]));
}

TEST_F(Screen, CompositionEqualsThePerPixelRule)
{
    struct Case {
        const char *name;
        int columns, rows, tilewidth, tileheight;
        int screenwidth, screenheight, vpwidth, vpheight, x, y;
    };
    const Case cases[] = {
        {"tile-aligned", 4, 3, 256, 256, 480, 272, 480, 272, 256, 256},
        {"not aligned", 4, 3, 256, 256, 480, 272, 480, 272, 100, 50},
        {"bottom right", 4, 3, 256, 256, 480, 272, 480, 272, 544, 496},
        {"odd tile sizes", 7, 5, 100, 70, 480, 272, 480, 272, 33, 17},
        {"one-pixel-wide tiles", 600, 3, 1, 100, 480, 272, 480, 272, 7, 9},
        {"viewport smaller than the screen", 3, 4, 200, 90, 480, 272, 320, 200, 123, 45},
        {"screen smaller than the device", 5, 5, 64, 64, 300, 200, 300, 200, 10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freetiles();
        makescreen(480, 272, c.screenwidth, c.screenheight);
        xvpsize = c.vpwidth;
        yvpsize = c.vpheight;
        grid(c.columns, c.rows, c.tilewidth, c.tileheight);
        cacheall(c.columns * 31 + c.rows);
        xvp = c.x;
        yvp = c.y;
        composeviewport();
        int wrong = 0, outside = 0;
        for (int y = 0; y < 272; y++)
            for (int x = 0; x < 480; x++) {
                if (x < xvpsize && y < yvpsize)
                    wrong += backpixel(x, y) != rgb565(librarypixel(xvp + x, yvp + y));
                else
                    outside += backpixel(x, y) != untouched;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(outside, 0);
        EXPECT_TRUE(guardsintact());
    }
}

TEST_F(Screen, RowsOfColoursEqualSinglePixels)
{
    // Rows that start left of the map, cross tile edges and run past the right edge, on a
    // map whose next row is cached: a pixel right of the map is not the next row's tile.
    grid(3, 2, 50, 40);
    cacheall(7);
    for (int y : {-1, 0, 39, 40, 79, 80}) {
        std::vector<uint32_t> row(220);
        getcolorrow(-20, y, 220, row.data());
        for (int i = 0; i < 220; i++) {
            int x = -20 + i;
            bool onmap = x >= 0 && x < 150 && y >= 0 && y < 80;
            ASSERT_EQ(row[i], onmap ? librarypixel(x, y) : (uint32_t)OFFMAP_COLOR) << x << "," << y;
            ASSERT_EQ(getcolor(x, y), row[i]) << x << "," << y;
        }
    }
}

TEST_F(Screen, PixelsWithoutATileShowTheNeutralColour)
{
    // A map of one 256-pixel tile under a 480 × 272 viewport; tile 2 (the row below) is
    // cached to show that a pixel right of the map does not fall into it.
    grid(1, 1, 256, 256);
    cacheall();
    tile[2] = gdImageCreateTrueColor(256, 256);
    gdImageFilledRectangle(tile[2], 0, 0, 255, 255, 0xFF0000);
    composeviewport();
    EXPECT_EQ(backpixel(255, 255), rgb565((uint32_t)tile[1]->tpixels[255][255]));
    EXPECT_EQ(backpixel(256, 0), offmap565);
    EXPECT_EQ(backpixel(479, 0), offmap565);
    EXPECT_EQ(backpixel(0, 256), offmap565);
    EXPECT_EQ(backpixel(479, 271), offmap565);
    EXPECT_EQ(getcolor(256, 0), (uint32_t)OFFMAP_COLOR);
    EXPECT_EQ(getcolor(-1, 0), (uint32_t)OFFMAP_COLOR);
    EXPECT_EQ(getcolor(0, -1), (uint32_t)OFFMAP_COLOR);
    EXPECT_EQ(getcolor(0, 256), (uint32_t)OFFMAP_COLOR);
    // An entry emptied by eviction.
    gdImageDestroy(tile[1]);
    tile[1] = nullptr;
    EXPECT_EQ(getcolor(10, 10), (uint32_t)OFFMAP_COLOR);
    composeviewport();
    EXPECT_EQ(backpixel(10, 10), offmap565);
    EXPECT_TRUE(guardsintact());
}

TEST_F(Screen, OverviewBoxFollowsTheGridsShape)
{
    struct Case {
        int columns, rows, a, b;
    };
    const Case cases[] = {{10, 5, 80, 40}, {3, 7, 34, 80}, {6, 6, 80, 80}, {2, 4, 40, 80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        makescreen(480, 272);
        grid(c.columns, c.rows, 256, 256);
        // The screen centre over the middle tile keeps the marker inside the box.
        xvp = (c.columns / 2) * 256 + 128 - 240;
        yvp = (c.rows / 2) * 256 + 128 - 136;
        fastsmallzoom();
        int left = 480, top = 272, right = -1, bottom = -1;
        for (const auto &p : drawnpixels()) {
            left = std::min(left, p.first.first);
            right = std::max(right, p.first.first);
            top = std::min(top, p.first.second);
            bottom = std::max(bottom, p.first.second);
        }
        EXPECT_EQ(left, 480 - c.a);
        EXPECT_EQ(top, 272 - c.b);
        EXPECT_EQ(right, 479);
        EXPECT_EQ(bottom, 271);
        EXPECT_EQ(backpixel(480 - c.a, 272 - c.b), frame565);
        EXPECT_EQ(backpixel(479, 271), frame565);
        EXPECT_EQ(backpixel(481 - c.a, 271), frame565);
        EXPECT_EQ(backpixel(481 - c.a, 273 - c.b), fill565);
    }
}

TEST_F(Screen, OverviewMarkerShowsTheCentreTile)
{
    struct Case {
        const char *name;
        int devwidth, devheight, screenwidth, screenheight, columns, rows, x, y;
        std::map<Pixel, uint16_t> marker;
    };
    const Case cases[] = {
        // The box covers columns 240 to 319 and rows 160 to 239.
        {"320x240, column 9, row 9", 320, 240, 320, 240, 10, 10, 2200, 2200,
         {{{312, 232}, centre565},
          {{311, 231}, inner565}, {{313, 231}, inner565}, {{313, 233}, inner565}, {{311, 233}, inner565},
          {{310, 230}, tips565}, {{314, 230}, tips565}, {{314, 234}, tips565}, {{310, 234}, tips565}}},
        // The centre on the box's top-left pixel; the upper and left pixels lie outside it.
        {"column 0, row 0", 480, 272, 480, 272, 4, 4, 0, 0,
         {{{400, 192}, centre565},
          {{399, 191}, inner565}, {{401, 191}, inner565}, {{401, 193}, inner565}, {{399, 193}, inner565},
          {{398, 190}, tips565}, {{402, 190}, tips565}, {{402, 194}, tips565}, {{398, 194}, tips565}}},
        // Last column and row of a 40 × 40 grid on a 320 × 240 screen of a larger device:
        // the right and lower pixels fall off the screen and are not drawn.
        {"clipped at the screen's corner", 480, 272, 320, 240, 40, 40, 39 * 256, 39 * 256,
         {{{318, 238}, centre565},
          {{317, 237}, inner565}, {{319, 237}, inner565}, {{319, 239}, inner565}, {{317, 239}, inner565},
          {{316, 236}, tips565}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makescreen(c.devwidth, c.devheight, c.screenwidth, c.screenheight);
        grid(c.columns, c.rows, 256, 256);
        xvp = c.x;
        yvp = c.y;
        fastsmallzoom();
        for (const auto &p : c.marker)
            EXPECT_EQ(backpixel(p.first.first, p.first.second), p.second)
                << p.first.first << "," << p.first.second;
        for (const auto &p : drawnpixels()) {
            int x = p.first.first, y = p.first.second;
            ASSERT_TRUE(x < c.screenwidth && y < c.screenheight) << x << "," << y;
            bool inbox = x >= c.screenwidth - 80 && y >= c.screenheight - 80;
            EXPECT_TRUE(inbox || c.marker.count(p.first)) << x << "," << y;
        }
        EXPECT_TRUE(guardsintact());
    }
}

TEST_F(Screen, OverviewOfAVeryTallMapDrawsNothingOffTheScreen)
{
    // 81 rows of one column: the box is 0 pixels wide and its left side lies right of the
    // screen, on a device wider than the configured screen.
    makescreen(480, 272, 320, 240);
    grid(1, 81, 256, 256);
    xvp = 0;
    yvp = 40 * 256;
    fastsmallzoom();
    for (const auto &p : drawnpixels())
        EXPECT_TRUE(p.first.first < 320 && p.first.second < 240) << p.first.first << "," << p.first.second;
    EXPECT_TRUE(guardsintact());
}

TEST_F(Screen, ResidentSizeComesFromTheSecondNumber)
{
    struct Case {
        const char *contents;
        int pages;
    };
    const Case cases[] = {
        {"1000 25 3 4 5 6 7\n", 25},
        {"12 34\n", 34},
        {"1000\n", 0},
        {"1000 x 3 4 5 6 7\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contents);
        std::string path = writefile(c.contents);
        statmpath = path.c_str();
        testing::internal::CaptureStdout();
        EXPECT_EQ(get_mem_from_proc(), c.pages);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    std::string missing = scratch / "no-such-statm";
    statmpath = missing.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_mem_from_proc(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error reading from file\n");
    statmpath = "/proc/self/statm";
    EXPECT_GT(get_mem_from_proc(), 0);
}

TEST_F(Screen, DebugOverlayShowsMemoryInKilobytesAndTheTileCount)
{
    std::string path = writefile("1000 25 3 4 5 6 7\n");
    statmpath = path.c_str();
    drawdebugoverlay(7);
    std::vector<char> shown(backbuffermemory());

    makescreen(480, 272);
    FbRender_BlitText(10, 10, 0x0000, 0xFFFF, "Memory used: 100");
    FbRender_BlitText(10, 35, 0x0000, 0xFFFF, "Tiles loaded: 7");
    EXPECT_GT(drawnpixels().size(), 0u);
    EXPECT_TRUE(shown == backbuffermemory());
}
