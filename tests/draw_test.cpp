// Drawing primitives on a small back buffer with guard bytes on both sides, so any write
// outside the buffer shows up as a changed guard.
#include "config/settings.h"
#include "draw/draw.h"
#include "device/fbrender.h"
#include "device/touch.h"
#include "backbuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Handed to makebackbuffer as the guard value. guardsintact() is asked after drawing, because a
// stray write past the buffer would not show in changedpixels(), which only tells about pixels.
const unsigned char guardbyte = 0xA5;
// None of the tests may draw in this value: a pixel painted 0x1111 would look as if nothing had
// touched it. Black is therefore not the background, since the touch marks draw in black.
const uint16_t untouched = 0x1111; // what every pixel holds before a test draws
// The packing keeps 5, 6 and 5 bits: 0x1E gives 3, 0x90 gives 36 and 0xFF gives 31, so 3 << 11 |
// 36 << 5 | 31 is 0x1C9F.
const uint16_t blue565 = 0x1C9F;   // 0x1E90FF packed
const uint16_t black565 = 0x0000;

using Pixel = std::pair<int, int>; // 0-based back-buffer column and row
using PixelSet = std::set<Pixel>;

// A device of devwidth x devheight pixels at 16 bits, with the configured screen given
// separately (normally the same size).
class BackBuffer : public ::testing::Test {
protected:
    // The device's size, not the configured screen's, which may be smaller or larger in the tests
    // that pass both to makescreen.
    int width = 0, height = 0;

    void SetUp() override { makescreen(160, 120); }
    void TearDown() override { dropbackbuffer(); }

    // Starts again with every pixel untouched, so tests that loop over cases call it before each
    // one; otherwise the pixels of the previous case would count as changed. The configured size
    // is passed on as it is, -1 when the test names none.
    void makescreen(int devwidth, int devheight, int screenwidth = -1, int screenheight = -1)
    {
        makebackbuffer(devwidth, devheight, screenwidth, screenheight, untouched, guardbyte);
        width = devwidth;
        height = devheight;
    }
};

// Both ends belong to the run, and x1 > x2 gives the empty set. Columns and rows are 0-based here,
// while the FB_ functions take 1-based ones, so FB_HLine(-30, 4, 400, ...) is compared with row 3.
PixelSet rowrun(int y, int x1, int x2)
{
    PixelSet set;
    for (int x = x1; x <= x2; x++)
        set.insert({x, y});
    return set;
}

PixelSet columnrun(int x, int y1, int y2)
{
    PixelSet set;
    for (int y = y1; y <= y2; y++)
        set.insert({x, y});
    return set;
}

// Works on its own copy of the first set. Pixels in both sets count once, so the corners shared by
// a rectangle's edges need no special care.
PixelSet join(PixelSet a, const PixelSet &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace

// The result steps up just after r * r + r: 6 still gives 2 and 7 gives 3, 56 gives 7 and 57 gives
// 8. The largest input rounds up to 65536, which no longer fits in 16 bits.
TEST(FixSqrt, GivesTheNearestIntegerRoot)
{
    const std::pair<uint32_t, int> cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4},
        {56, 7}, {57, 8}, {65535, 256}, {0xFFFFFFFFu, 65536}, {0xFFFE0001u, 65535},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FixSqrt(c.first), c.second) << "n = " << c.first;
}

TEST(FixSqrt, IsWithinHalfOfTheTrueRootEverywhere)
{
    // r is nearest to sqrt(n) exactly when r*r - r < n <= r*r + r.
    auto check = [](uint32_t n) {
        // 64 bits are needed because r can be 65536, whose square is 2^32. Zero is checked apart,
        // since the strict lower bound would ask for 0 < 0.
        long long r = FixSqrt(n);
        return n == 0 ? r == 0 : (r * r - r < (long long)n && (long long)n <= r * r + r);
    };
    for (uint32_t n = 0; n < 300000; n++)
        ASSERT_TRUE(check(n)) << "n = " << n;
    for (uint32_t n = 0xFFFFFFFFu; n > 0xFFFFFFFFu - 300000; n--)
        ASSERT_TRUE(check(n)) << "n = " << n;
    // Both sides of the rounding steps: k * k - k is the last number whose root rounds to k - 1,
    // and k * k + k the last that rounds to k. The steps of 7 end exactly on k = 65535, where k *
    // k + k is 0xFFFF0000 and still fits in 32 bits.
    for (uint32_t k = 1; k < 65536; k += 7) {
        ASSERT_TRUE(check(k * k - k)) << "k = " << k;
        ASSERT_TRUE(check(k * k + k)) << "k = " << k;
    }
}

// x and y are 0-based here and the third argument is a length, so x = -5 with length 10 covers
// columns -5 to 4 and leaves 0 to 4. The INT_MIN and INT_MAX cases hold the clipping to arithmetic
// that does not overflow: INT_MIN with length INT_MAX ends at column -2 and draws nothing.
TEST_F(BackBuffer, HorizontalLinesAreClippedToTheScreen)
{
    struct Case {
        int x, y, length;
        int first, last; // expected columns of row y; first > last for nothing
    } cases[] = {
        {-5, 7, 10, 0, 4},
        {160 - 3, 7, 10, 157, 159},
        {20, 120, 10, 0, -1},
        {20, -1, 10, 0, -1},
        {20, 119, 10, 20, 29},
        {20, 7, 0, 0, -1},
        {20, 7, -4, 0, -1},
        {-20, 7, 15, 0, -1},
        {170, 7, 5, 0, -1},
        {-100, 7, 1000, 0, 159},
        {INT_MIN, 7, INT_MAX, 0, -1},
        {-1, 7, INT_MAX, 0, 159},
    };
    for (const Case &c : cases) {
        makescreen(160, 120);
        DrawHorizontalLine(c.x, c.y, c.length, 0x7E0);
        PixelSet expect = c.first <= c.last ? rowrun(c.y, c.first, c.last) : PixelSet{};
        EXPECT_EQ(changedpixels(), expect) << "x " << c.x << " y " << c.y << " length " << c.length;
        // Cases that draw nothing may name row -1 or 120, which the buffer does not have, so a
        // pixel is read back only when one is expected.
        if (!expect.empty()) {
            EXPECT_EQ(backpixel(c.first, c.y), 0x7E0);
        }
        EXPECT_TRUE(guardsintact());
    }
}

// Coordinates are 1-based with both ends included. Horizontal lines and filled rectangles are
// clipped on every side, but a vertical line is clipped only at the top: one ending below the last
// row is dropped whole. That is why FB_Rect reaching below the screen keeps just its top edge, its
// sides being vertical lines that end too low and its bottom edge lying off the screen.
TEST_F(BackBuffer, OneBasedLinesAndRectanglesKeepTheirBoundsRules)
{
    const int W = 160, H = 120;
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table must capture nothing. They can
        // still use W and H, which are constants known at compile time.
        void (*draw)();
        PixelSet expect;
    } cases[] = {
        {"FB_HLine of one pixel", [] { FB_HLine(1, 1, 1, 0xFFFFFF); }, {{0, 0}}},
        {"FB_HLine backwards", [] { FB_HLine(5, 1, 4, 0xFFFFFF); }, {}},
        {"FB_HLine across both sides", [] { FB_HLine(-30, 4, 400, 0xFFFFFF); }, rowrun(3, 0, W - 1)},
        {"FB_HLine on row 0", [] { FB_HLine(1, 0, 10, 0xFFFFFF); }, {}},
        {"FB_HLine below the screen", [] { FB_HLine(1, H + 1, 10, 0xFFFFFF); }, {}},
        {"FB_VLine down to the last row", [] { FB_VLine(3, H - 4, H, 0xFFFFFF); }, columnrun(2, H - 5, H - 1)},
        {"FB_VLine one row too far", [] { FB_VLine(3, H - 4, H + 1, 0xFFFFFF); }, {}},
        {"FB_VLine backwards", [] { FB_VLine(3, 6, 5, 0xFFFFFF); }, {}},
        {"FB_VLine of one pixel", [] { FB_VLine(3, 6, 6, 0xFFFFFF); }, {{2, 5}}},
        {"FB_VLine from far above", [] { FB_VLine(7, INT_MIN, 3, 0xFFFFFF); }, columnrun(6, 0, 2)},
        {"FB_VLine left of the screen", [] { FB_VLine(0, 1, H, 0xFFFFFF); }, {}},
        {"FB_VLine right of the screen", [] { FB_VLine(W + 1, 1, H, 0xFFFFFF); }, {}},
        {"FB_VLine far right", [] { FB_VLine(INT_MAX, 1, 5, 0xFFFFFF); }, {}},
        {"FB_Rect on the screen", [] { FB_Rect(11, 21, 15, 24, 0xFFFFFF); },
         join(join(columnrun(10, 20, 23), columnrun(14, 20, 23)),
              join(rowrun(20, 10, 14), rowrun(23, 10, 14)))},
        {"FB_Rect reaching below keeps its top edge", [] { FB_Rect(11, H - 3, 15, H + 3, 0xFFFFFF); },
         rowrun(H - 4, 10, 14)},
        {"FB_Rect ending on the last row", [] { FB_Rect(11, H - 3, 15, H, 0xFFFFFF); },
         join(join(columnrun(10, H - 4, H - 1), columnrun(14, H - 4, H - 1)),
              join(rowrun(H - 4, 10, 14), rowrun(H - 1, 10, 14)))},
        {"FB_FilledRect over the top-left corner", [] { FB_FilledRect(-5, -5, 3, 2, 0xFFFFFF); },
         join(rowrun(0, 0, 2), rowrun(1, 0, 2))},
        {"FB_FilledRect upside down", [] { FB_FilledRect(1, 5, 10, 4, 0xFFFFFF); }, {}},
        {"FB_FilledRect over the bottom-right corner", [] { FB_FilledRect(W - 1, H, W + 9, INT_MAX, 0xFFFFFF); },
         rowrun(H - 1, W - 2, W - 1)},
        {"FB_FilledRect of extreme corners", [] { FB_FilledRect(INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0xFFFFFF); }, {}},
    };
    for (const Case &c : cases) {
        makescreen(W, H);
        c.draw();
        EXPECT_EQ(changedpixels(), c.expect) << c.what;
        for (const Pixel &p : c.expect)
            EXPECT_EQ(backpixel(p.first, p.second), 0xFFFF) << c.what;
        EXPECT_TRUE(guardsintact()) << c.what;
    }
}

TEST_F(BackBuffer, AFullScreenFilledRectangleWhitensEveryPixel)
{
    FB_FilledRect(1, 1, ScreenWidth, ScreenHeight, 0xFFFFFF);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            ASSERT_EQ(backpixel(x, y), 0xFFFF) << x << "," << y;
    EXPECT_TRUE(guardsintact());
}

// Five ways of drawing one pixel each fill columns 0 to 4 of the first row. Of 0xFFFFFACD only
// 0xFFFACD counts: red 31, green 62 and blue 25 pack to 0xFFD9.
TEST_F(BackBuffer, TrueColoursArePackedAndStoredLowByteFirst)
{
    FB_PutPixel(1, 1, -1331); // 0xFFFFFACD: the top byte does not count
    FB_PutPixel(2, 1, 0xFFFACD);
    FB_HLine(3, 1, 3, -1331);
    FB_VLine(4, 1, 1, -1331);
    FB_FilledRect(5, 1, 5, 1, -1331);
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(backpixel(x, 0), 0xFFD9) << "column " << x;

    FB_PutPixel(2, 2, 0xFF0000);
    // A device row takes 2 * width bytes, so this is the second row, and the pixel in its second
    // column lies in bytes 2 and 3. Red packs to 0xF800, which puts 0x00 before 0xF8.
    const unsigned char *row1 = (const unsigned char *)fbbackp + 2 * width;
    EXPECT_EQ(row1[2], 0x00);
    EXPECT_EQ(row1[3], 0xF8);
}

TEST_F(BackBuffer, RowsFollowTheDeviceStrideAndClipToTheConfiguredScreen)
{
    // A device row of 40 pixels under a configured screen of 30 x 20.
    makescreen(40, 30, 30, 20);
    FB_HLine(1, 2, 100, 0xFFFFFF);
    FB_VLine(5, 15, 20, 0xF800F8);
    EXPECT_EQ(changedpixels(), join(rowrun(1, 0, 29), columnrun(4, 14, 19)));
    // Row 21 exists on the device but not on the configured screen, so the line is dropped whole;
    // the rectangle begins below row 20 and draws nothing either. The expected set is therefore
    // the same as before.
    FB_VLine(6, 15, 21, 0xFFFFFF);
    FB_FilledRect(1, 25, 40, 30, 0xFFFFFF);
    EXPECT_EQ(changedpixels(), join(rowrun(1, 0, 29), columnrun(4, 14, 19)));
}

// The smaller of the two sizes limits the drawing. For a vertical line the two act differently:
// ending at row 50 is allowed because the configured screen has 50 rows, so the line from 25 to 50
// is cut at the device's row 30 instead of being dropped, and pixel (2, 29) must be drawn.
TEST_F(BackBuffer, AScreenConfiguredLargerThanTheDeviceStaysInTheBuffer)
{
    makescreen(40, 30, 64, 50);
    FB_FilledRect(1, 1, 64, 50, 0xFFFFFF);
    EXPECT_EQ(changedpixels().size(), 40u * 30u);
    makescreen(40, 30, 64, 50);
    FB_HLine(1, 2, 64, 0xFFFFFF);
    EXPECT_EQ(changedpixels(), rowrun(1, 0, 39));
    makescreen(40, 30, 64, 50);
    FB_PutPixel(45, 3, 0xFFFFFF);
    FB_PutPixel(3, 35, 0xFFFFFF);
    FB_VLine(41, 1, 50, 0xFFFFFF);
    FB_VLine(3, 25, 50, 0xFFFFFF);
    PutLinePoint(50, 2, 0xFFFF, 1);
    FillCircle(38, 28, 30, 0xFFFF);
    cross(40, 30);
    PixelSet drawn = changedpixels();
    EXPECT_FALSE(drawn.count({44, 2}));
    EXPECT_TRUE(drawn.count({2, 29}));
    EXPECT_TRUE(guardsintact());
}

// A row at distance d from the centre runs from cx - w to cx + w - 1, where w is the root of r * r
// - d * d rounded to the nearest integer. For radius 3, w is 3 at d = 0 and d = 1, 2 at d = 2, and
// 0 at d = 3, so the disc has five rows. A radius of zero or less draws nothing.
TEST_F(BackBuffer, FilledCirclesAreOnePixelWiderLeftOfTheCentre)
{
    struct Case {
        int cx, cy, r;
        PixelSet expect;
    } cases[] = {
        {10, 10, 1, {{9, 10}, {10, 10}}},
        {10, 10, 0, {}},
        {10, 10, -3, {}},
        {10, 10, 3,
         join(join(join(rowrun(8, 8, 11), rowrun(9, 7, 12)), join(rowrun(10, 7, 12), rowrun(11, 7, 12))),
              rowrun(12, 8, 11))},
        {0, 0, 2, join(rowrun(0, 0, 1), rowrun(1, 0, 1))},
    };
    for (const Case &c : cases) {
        makescreen(160, 120);
        FillCircle(c.cx, c.cy, c.r, 0xF800);
        EXPECT_EQ(changedpixels(), c.expect) << "centre " << c.cx << "," << c.cy << " radius " << c.r;
        for (const Pixel &p : c.expect)
            EXPECT_EQ(backpixel(p.first, p.second), 0xF800);
    }
}

// The width serves as the disc's radius: width 2 covers four columns and three rows. Widths of 1
// and below give a single pixel, not the two pixels of a disc of radius 1.
TEST_F(BackBuffer, LinePointsAreDiscsOfTheirWidthOrSinglePixels)
{
    PutLinePoint(20, 30, 0x001F, 1);
    PutLinePoint(40, 30, 0x001F, -7);
    EXPECT_EQ(changedpixels(), (PixelSet{{20, 30}, {40, 30}}));
    EXPECT_EQ(backpixel(20, 30), 0x001F);

    makescreen(160, 120);
    PutLinePoint(20, 30, 0x001F, 2);
    FillCircle(20, 30, 2, 0x001F); // the same disc again changes nothing further
    EXPECT_EQ(changedpixels(), join(join(rowrun(29, 18, 21), rowrun(30, 18, 21)), rowrun(31, 18, 21)));
}

TEST_F(BackBuffer, PointsOffTheScreenAreDropped)
{
    const int W = 160, H = 120;
    const Pixel points[] = {
        {0, 0}, {0, 5}, {5, 0}, {W + 1, 1}, {W + 1, H}, {1, H + 1}, {W, H + 1}, {-1, -1},
        {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, 3}, {3, INT_MAX}, {-100000, 3},
    };
    for (const Pixel &p : points) {
        FB_PutPixel(p.first, p.second, 0xFFFFFF);
        // The same points 0-based for the low-level family.
        int x0 = p.first == INT_MIN ? INT_MIN : p.first - 1;
        // INT_MIN is kept as it is because subtracting 1 from it would overflow, which is
        // undefined for a signed int.
        int y0 = p.second == INT_MIN ? INT_MIN : p.second - 1;
        PutLinePoint(x0, y0, 0xFFFF, 1);
        PutLinePoint(x0, y0, 0xFFFF, 0);
    }
    FillCircle(INT_MAX, INT_MAX, INT_MAX, 0xFFFF);
    FillCircle(INT_MIN, 60, 5, 0xFFFF);
    EXPECT_TRUE(changedpixels().empty());
    EXPECT_TRUE(guardsintact());

    // The opposite corners are the outermost points that must still be drawn, so a bounds check
    // that is too strict fails here.
    FB_PutPixel(W, H, 0xFFFFFF);
    FB_PutPixel(1, 1, 0xFFFFFF);
    EXPECT_EQ(changedpixels(), (PixelSet{{0, 0}, {W - 1, H - 1}}));
}

// 46341 is the smallest radius whose square no longer fits in a signed 32-bit int. The huge discs
// are checked by the guards alone; radius 1000 must cover everything, as the farthest corner is
// 100 pixels from the centre.
TEST_F(BackBuffer, AHugeDiscStaysInsideTheBuffer)
{
    FillCircle(80, 60, 100000, 0xFFFF);
    FillCircle(80, 60, 46341, 0xFFFF);
    PutLinePoint(80, 60, 0xFFFF, INT_MAX);
    EXPECT_TRUE(guardsintact());
    FillCircle(80, 60, 1000, 0xFFFF);
    EXPECT_EQ(changedpixels().size(), 160u * 120u);
}

namespace {

// The touch mark as a picture in 1-based coordinates, painted like a person would draw it:
// black vertical half-arms in columns x and x + 1 and black rows y and y + 1 over columns
// x - 8 to x + 8, then the blue column x - 1 and the blue row y - 1 over them. A vertical
// half-arm that would reach below the screen is left out whole. The centre mark is the
// single black column x and row y.
std::map<Pixel, uint16_t> markpicture(int x, int y, int W, int H, bool layered)
{
    // Keyed by 0-based pixels, so it compares directly with drawnpixels(). A later put replaces an
    // earlier colour, which makes the order of painting part of the picture.
    std::map<Pixel, uint16_t> picture;
    auto put = [&](int px, int py, uint16_t colour) {
        if (px >= 1 && px <= W && py >= 1 && py <= H)
            picture[{px - 1, py - 1}] = colour;
    };
    // The centre row belongs to both half-arms. On 120 rows, y = 112 keeps the lower one because
    // it ends on row 120; y = 113 would reach 121, so only rows 105 to 113 stay. With y beyond H,
    // neither half is drawn.
    auto column = [&](int px, uint16_t colour) {
        for (int py = y - 8; py <= y + 8; py++)
            if ((py <= y && y <= H) || (py >= y && y + 8 <= H))
                put(px, py, colour);
    };
    auto row = [&](int py, uint16_t colour) {
        for (int px = x - 8; px <= x + 8; px++)
            put(px, py, colour);
    };
    column(x, black565);
    row(y, black565);
    if (layered) {
        column(x + 1, black565);
        row(y + 1, black565);
        column(x - 1, blue565);
        row(y - 1, blue565);
    }
    return picture;
}

} // namespace

TEST_F(BackBuffer, TheTouchMarkAtAHundredIsBlueOverBlack)
{
    // Without a touch device there are no queued samples for the mark to drain, so only the
    // drawing is tested.
    tsfd = -1;
    cross(100, 100);
    EXPECT_EQ(backpixel(98, 99), blue565);  // (99, 100): blue vertical over black horizontal
    EXPECT_EQ(backpixel(99, 99), black565); // (100, 100)
    EXPECT_EQ(backpixel(100, 100), black565); // (101, 101)
    EXPECT_EQ(backpixel(91, 99), black565); // (92, 100)
    EXPECT_EQ(backpixel(98, 91), blue565);  // (99, 92): top of the blue line
    EXPECT_EQ(backpixel(107, 98), blue565); // (108, 99): right end of the blue row
    EXPECT_EQ(backpixel(100, 107), black565); // (101, 108)
    // The single pixels above fix the colours by hand, so a mistake shared by cross and
    // markpicture would still show; this compares the whole mark, including that nothing else was
    // drawn.
    EXPECT_EQ(drawnpixels(), markpicture(100, 100, width, height, true));
}

TEST_F(BackBuffer, TheCentreMarkIsASingleBlackCross)
{
    tsfd = -1;
    cross2(80, 60);
    EXPECT_EQ(changedpixels(), join(columnrun(79, 51, 67), rowrun(59, 71, 87)));
    EXPECT_EQ(backpixel(79, 59), black565);
    EXPECT_EQ(backpixel(71, 59), black565);
    EXPECT_EQ(backpixel(79, 51), black565);
}

TEST_F(BackBuffer, TouchMarksNearEveryEdgeAndCornerKeepTheirVisiblePart)
{
    const int W = 160, H = 120;
    // Centres just off the screen still show part of their arms, as (0, 0) does, while (-9, -9) is
    // too far to reach column or row 1. Rows H - 8 and H - 7 lie on either side of the rule that
    // drops the lower half-arm.
    const Pixel centres[] = {
        {1, 1},     {W, 1},     {1, H},      {W, H},      {W / 2, 1}, {W / 2, H},
        {1, H / 2}, {W, H / 2}, {0, 0},      {-3, 5},     {5, -3},    {W + 1, H + 1},
        {W + 5, 9}, {9, H + 5}, {2, H - 8},  {2, H - 7},  {W - 1, 8}, {-9, -9},
        {W + 9, H + 9}, {-100, 50}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, 50},
    };
    tsfd = -1;
    for (bool layered : {true, false}) {
        for (const Pixel &c : centres) {
            makescreen(W, H);
            if (layered)
                cross(c.first, c.second);
            else
                cross2(c.first, c.second);
            // An arm reaches 8 pixels from the centre, so nothing can show from more than 20
            // outside. These centres must not go to markpicture, where y - 8 or x + 8 would
            // overflow at INT_MIN or INT_MAX.
            bool far = c.first < -20 || c.first > W + 20 || c.second < -20 || c.second > H + 20;
            std::string what = std::string(layered ? "cross" : "cross2") + " at " +
                               std::to_string(c.first) + "," + std::to_string(c.second);
            if (far) {
                EXPECT_TRUE(changedpixels().empty()) << what;
            } else {
                EXPECT_EQ(drawnpixels(), markpicture(c.first, c.second, W, H, layered)) << what;
            }
            EXPECT_TRUE(guardsintact()) << what;
        }
    }
}

TEST_F(BackBuffer, TouchMarksDrainTheSamplesQueuedBehindTheTouch)
{
    for (bool layered : {true, false}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Without this, the read that checks for an empty pipe would wait for ever, since the
        // writing end stays open. That open end also makes an empty pipe answer EAGAIN and not end
        // of file.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        // A press, more samples of it, the release, and another press.
        const TsEvent queued[] = {{1, 100, 100, 0}, {1, 101, 100, 0}, {1, 101, 101, 0},
                                  {0, 101, 101, 0}, {1, 5, 5, 0}};
        ASSERT_EQ(write(fds[1], queued, sizeof queued), (ssize_t)sizeof queued);
        tsfd = fds[0];
        // Cleared first and expected to be still 0 after the mark, so the drained samples, the
        // second press among them, must not be kept for a later reading.
        have_previous = 0;
        if (layered)
            cross(100, 100);
        else
            cross2(100, 100);
        char rest;
        errno = 0;
        EXPECT_EQ(read(fds[0], &rest, 1), -1) << (layered ? "cross" : "cross2");
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(have_previous, 0);
        // Values no sample in the queue holds: x still being -7 after the call shows that
        // TsScreen_pen reported no touch and stored no position.
        int x = -7, y = -7, pen = -7;
        EXPECT_EQ(TsScreen_pen(&x, &y, &pen), 0);
        EXPECT_EQ(x, -7);
        EXPECT_EQ(backpixel(99, 99), black565);
        // Reset before the pipe is closed, so that no later drawing reads from a descriptor that
        // is gone or has been given to another file.
        tsfd = -1;
        close(fds[0]);
        close(fds[1]);
    }
}

// The colour's own top byte is replaced, not mixed in: 0xFF123456 with alpha 0 becomes 0x00123456,
// and -1 with alpha 1 becomes 0x01FFFFFF.
TEST(AddAlpha, PutsTheAlphaIntoTheTopByte)
{
    EXPECT_EQ((uint32_t)addalpha(0x1E90FF, 127), 0x7F1E90FFu);
    EXPECT_EQ((uint32_t)addalpha(0x1E90FF, 0), 0x001E90FFu);
    EXPECT_EQ((uint32_t)addalpha((int)0xFF123456u, 0), 0x00123456u);
    EXPECT_EQ((uint32_t)addalpha(-1, 1), 0x01FFFFFFu);
    EXPECT_EQ((uint32_t)addalpha(0, 64), 0x40000000u);
}
