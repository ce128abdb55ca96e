// The main menu's picture made while the viewer waits must be the picture the menu makes at
// the touch, however many of its slices ran before the touch, and the picture of the view
// as it is when the menu opens, not as it was when the making began.
#include "config/settings.h"
#include "map/tilecache.h"
#include "menu/menuimage.h"
#include "menu/overlay.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tiles whose every pixel differs from its neighbours, so that a row or column out of
// place shows; 3 × 2 tiles of 64 pixels, smaller than the screen, so that the snapshot
// also holds pixels beyond the map and beyond the viewport.
void maketiles()
{
    xtiles = 3;
    ytiles = 2;
    xtilesize = ytilesize = 64;
    for (int r = 0; r < ytiles; r++)
        for (int c = 0; c < xtiles; c++) {
            gdImagePtr t = gdImageCreateTrueColor(64, 64);
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++)
                    t->tpixels[y][x] = (x * 4 + c * 40) << 16 | (y * 4 + r * 60) << 8 | ((x ^ y) * 3 & 0xFF);
            storetile(r * xtiles + c + 1, t);
        }
}

std::vector<int> pixels(gdImagePtr im)
{
    std::vector<int> p;
    for (int y = 0; y < im->sy; y++)
        p.insert(p.end(), im->tpixels[y], im->tpixels[y] + im->sx);
    return p;
}

// What the menu made at the touch before it was made ahead.
std::vector<int> madeattouch()
{
    const char *labels[9] = {};
    mainmenulabels(labels);
    gdImagePtr im = nullptr;
    read_display(&im);
    fade_display(&im);
    menuebuttonsbyzone(&im, labels);
    std::vector<int> p = pixels(im);
    gdImageDestroy(im);
    return p;
}

struct Screen {
    int width, height, xvpsize, yvpsize, xvp, yvp;
};

TEST(MenuImage, MadeAheadInAnyNumberOfSlicesIsThePictureOfTheTouch)
{
    const Screen screens[] = {
        {480, 272, 480, 272, 0, 0},
        {480, 272, 480, 200, 30, 17},  // rows below the viewport stay black
        {320, 240, 300, 240, -5, 100}, // the smaller font; map edge and beyond
    };
    const int slices[] = {0, 1, 2, 5, 9, 13, 1000};
    maketiles();
    for (const Screen &s : screens) {
        ScreenWidth = s.width;
        ScreenHeight = s.height;
        xvpsize = s.xvpsize;
        yvpsize = s.yvpsize;
        xvp = s.xvp;
        yvp = s.yvp;
        std::vector<int> want = madeattouch();
        for (int n : slices) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + ", slices " +
                         std::to_string(n));
            menuimagewanted();
            for (int i = 0; i < n && menuimageslice(); i++)
                ;
            gdImagePtr im = takemenuimage();
            ASSERT_NE(im, nullptr);
            EXPECT_TRUE(pixels(im) == want);
            gdImageDestroy(im);
            // Taken, the picture is not made again until the next pass wants it.
            EXPECT_FALSE(menuimageslice());
        }
    }
    freetiles();
}

// A pass drops what was made for the old view; the picture taken is the new view's.
TEST(MenuImage, APassDropsThePictureOfTheOldView)
{
    maketiles();
    ScreenWidth = xvpsize = 480;
    ScreenHeight = yvpsize = 272;
    for (int made : {3, 1000}) {
        SCOPED_TRACE(made);
        xvp = yvp = 0;
        menuimagewanted();
        for (int i = 0; i < made && menuimageslice(); i++)
            ;
        menuimagestale();
        EXPECT_FALSE(menuimageslice());
        xvp = 40;
        yvp = 25;
        std::vector<int> want = madeattouch();
        gdImagePtr im = takemenuimage();
        ASSERT_NE(im, nullptr);
        EXPECT_TRUE(pixels(im) == want);
        gdImageDestroy(im);
    }
    freetiles();
}

} // namespace
