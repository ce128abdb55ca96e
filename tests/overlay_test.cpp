// The menu overlay on images and back buffers made on the fly: the snapshot of the map
// view, the fade, the button grid (against libgd's own drawing) and the write-back.
#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbrender.h"
#include "map/tilecache.h"
#include "menu/overlay.h"

#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Image = std::unique_ptr<gdImage, void (*)(gdImagePtr)>;
using Pixel = std::pair<int, int>;

// The top byte is gd's alpha, which runs from 0 for opaque to 127 for transparent, so 0x40 (64)
// lets about half of what lies below show through. The same holds for the outline colour.
const int fillcolour = 0x405A5A8C;
const int bordercolour = 0x403C3C78;
const int white = 0xFFFFFF;

// Both ends belong to the range: {5, 163} is 159 pixels wide.
struct Range {
    int first, last;
};

// The button grid as the device's screens lay it out (columns and rows, inclusive).
struct Grid {
    int width, height;
    Range columns[3];
    Range rows[3];
};

// Neighbouring buttons leave nine pixels of map between them, here columns 164 to 172 and rows 92
// to 100. expectgrid demands that these stay untouched.
const Grid grid480 = {480, 272, {{5, 163}, {173, 307}, {317, 475}}, {{5, 91}, {101, 171}, {181, 267}}};
const Grid grid320 = {320, 240, {{5, 107}, {117, 203}, {213, 315}}, {{5, 79}, {89, 151}, {161, 235}}};
// A screen so small that the middle row of buttons is a single line.
const Grid grid50 = {50, 36, {{5, 13}, {23, 27}, {37, 45}}, {{5, 8}, {18, 18}, {28, 31}}};

// Writes the colours straight into tpixels, past gd's blending, so that the alpha bits given by
// colour stay in the picture as they are.
Image makeimage(int w, int h, const std::function<int(int, int)> &colour)
{
    // The deleter travels with the pointer, so the image is freed even when a failed ASSERT leaves
    // the test early.
    Image im(gdImageCreateTrueColor(w, h), gdImageDestroy);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            im->tpixels[y][x] = colour(x, y);
    return im;
}

// Copies the raw pixels, alpha included, into a fresh image. Settings of the source are not
// carried over; the copy has gd's defaults, with alpha blending on.
Image copyimage(const Image &from)
{
    return makeimage(from->sx, from->sy, [&](int x, int y) { return from->tpixels[y][x]; });
}

// Leaves the top byte 0, which is opaque to gd; callers add an alpha of their own above it.
int noise(int x, int y)
{
    int r = (x * 31 + y * 7) & 0xFF, g = (x * 3 + y * 29) & 0xFF, b = (x ^ y) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// Busy: every alpha from opaque to transparent turns up, scattered among opaque pixels.
int busypixel(int x, int y)
{
    // In each row one pixel in five gets the computed alpha: (1, 1) gives 7 + 13 = 20, divisible
    // by 5, hence alpha 1 + 3 = 4. The remainder by 128 keeps it within gd's 0 to 127.
    int alpha = ((x * 7 + y * 13) % 5 == 0) ? (x + 3 * y) % 128 : 0;
    return (alpha << 24) | noise(x, y);
}

// Opaque all over, as a faded snapshot is.
int opaquepixel(int x, int y) { return noise(x, y); }

// Bands of one alpha each, transparent among them; one stray translucent pixel.
int bandedpixel(int x, int y)
{
    // Each band is 20 rows high and the six repeat after 120 rows. Row 30 lies in the band of
    // alpha 40, so the stray pixel of alpha 64 at (200, 30) breaks an otherwise even run inside a
    // button of the two larger grids.
    static const int alphas[] = {0, 40, 127, 0, 1, 126};
    int alpha = (x == 200 && y == 30) ? 64 : alphas[(y / 20) % 6];
    return (alpha << 24) | noise(x, y);
}

// Needs nine labels, in button order. selected counts the buttons from 1, row by row; 0 selects
// none. The menu gets the address of a local pointer while im keeps the ownership, so the callers
// see the result only because the painting happens in place.
void paintbuttons(Image &im, int selected, const std::vector<std::string> &labels)
{
    gdImagePtr p = im.get();
    menuebuttons(&p, labels[0].c_str(), labels[1].c_str(), labels[2].c_str(), labels[3].c_str(),
                 labels[4].c_str(), labels[5].c_str(), labels[6].c_str(), labels[7].c_str(),
                 labels[8].c_str(), selected);
}

const std::vector<std::string> nolabels(9, "");

// Takes only pixels that are exactly 0, opaque black. On a white picture the blended fill and
// outline are far from that, so what remains is the label.
std::set<Pixel> blackpixels(const Image &im)
{
    std::set<Pixel> set;
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++)
            if (im->tpixels[y][x] == 0)
                set.insert({x, y});
    return set;
}

// The glyph pixels of text drawn with font at (0, 0) on white.
std::set<Pixel> glyphs(gdFontPtr font, const std::string &text)
{
    // The gd fonts have a fixed cell, so the text needs w pixels per character; the extra column
    // and row keep the image from being empty in size for an empty text.
    Image im = makeimage(font->w * (int)text.size() + 1, font->h + 1, [](int, int) { return white; });
    gdImageString(im.get(), font, 0, 0, (unsigned char *)const_cast<char *>(text.c_str()), 0);
    return blackpixels(im);
}

// Moves glyphs taken at (0, 0) to where a label is expected, so that both sets can be compared
// pixel for pixel.
std::set<Pixel> shifted(const std::set<Pixel> &set, int dx, int dy)
{
    std::set<Pixel> out;
    for (const Pixel &p : set)
        out.insert({p.first + dx, p.second + dy});
    return out;
}

// These are globals that outlive a test, so each test sets them before it paints.
void setscreen(int w, int h)
{
    ScreenWidth = w;
    ScreenHeight = h;
}

TEST(Fade, TurnsEachChannelPaleAndTheWholePixelOpaque)
{
    // The expected values fit three steps per channel: below 0x1E add 0xBE, from 0x1E to 0xB8 add
    // 0x46, above that no change. So 0x1D becomes 0xDB but 0x1E becomes 0x64, and 0xB8 becomes
    // 0xFE while 0xB9 stays. The last two cases also carry an alpha, which must be gone
    // afterwards.
    struct Case {
        int in, out;
    } cases[] = {
        {0x000000, 0xBEBEBE}, {0x1E90FF, 0x64D6FF}, {0xB8B8B8, 0xFEFEFE}, {0xB9B9B9, 0xB9B9B9},
        {0xFFFFFF, 0xFFFFFF}, {0x1D1E1F, 0xDB6465}, {0x7F000000, 0xBEBEBE},
        {0x40B81D1E, 0xFEDB64},
    };
    setscreen(8, 1);
    Image im = makeimage(8, 1, [&](int x, int) { return cases[x].in; });
    gdImagePtr p = im.get();
    fade_display(&p);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(im->tpixels[0][x], cases[x].out) << std::hex << "from 0x" << cases[x].in;
}

TEST(Fade, CoversTheWholeImageWhateverTheScreen)
{
    // The screen is set much smaller than the image: a fade bounded by the screen's size would
    // leave zeros beyond column 3 or row 3.
    setscreen(4, 4);
    Image im = makeimage(33, 17, [](int, int) { return 0; });
    gdImagePtr p = im.get();
    fade_display(&p);
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 33; x++)
            ASSERT_EQ(im->tpixels[y][x], 0xBEBEBE) << x << "," << y;
}

// Every pixel of a white picture is classified: outline, inside of a button, or left alone.
void expectgrid(const Grid &g)
{
    setscreen(g.width, g.height);
    Image im = makeimage(g.width, g.height, [](int, int) { return white; });
    paintbuttons(im, 0, nolabels);
    // Alpha 64 weighs 63 parts of the new colour against 64 of the old: red is (90 * 63 + 255 *
    // 64) / 127 = 173, so white becomes 0xADADC5.
    int fill = gdAlphaBlend(white, fillcolour);
    int border = gdAlphaBlend(fill, bordercolour); // the outline goes over the fill
    int wrong = 0;
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            int expected = white;
            // The boxes do not overlap, so at most one pair of ranges sets expected. A corner
            // counts as outline once; blending it twice, once for each edge, would fail here.
            for (const Range &c : g.columns)
                for (const Range &r : g.rows)
                    if (x >= c.first && x <= c.last && y >= r.first && y <= r.last)
                        expected = (x == c.first || x == c.last || y == r.first || y == r.last)
                                       ? border
                                       : fill;
            // The count goes up for each wrong pixel, but only the first ten are printed, so that
            // a shifted grid does not flood the output.
            if (im->tpixels[y][x] != expected && wrong++ < 10)
                ADD_FAILURE() << g.width << "x" << g.height << " pixel " << x << "," << y << ": "
                              << std::hex << im->tpixels[y][x] << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Buttons, LieInTheGridOfTheScreen)
{
    expectgrid(grid480);
    expectgrid(grid320);
}

TEST(Buttons, LabelsAreCentredWithTheFontOfTheScreen)
{
    // x is the button's middle less half the text: button 1 spans 5 to 163, middle 84, and eight
    // characters of the 9-pixel giant font give 84 - 36 = 48. The large font is 8 pixels wide,
    // hence 84 - 32 = 52. Widths 479 and 481 pin the giant font to a width of exactly 480.
    struct Case {
        int width, height, button;
        std::string label;
        bool giant;
        int x, y;
    } cases[] = {
        {480, 272, 1, "Zoom out", true, 48, 46},
        {480, 272, 5, "Exit Menue", true, 195, 129},
        {479, 272, 1, "Zoom out", false, 52, 45},
        {481, 272, 1, "Zoom out", false, 52, 45},
        // Wider than its button: starts left of the button's left edge at 117.
        {320, 240, 8, "Debug on/off", false, 112, 195},
    };
    for (const Case &c : cases) {
        setscreen(c.width, c.height);
        std::vector<std::string> labels(9, "");
        labels[c.button - 1] = c.label;
        Image im = makeimage(c.width, c.height, [](int, int) { return white; });
        paintbuttons(im, 0, labels);
        gdFontPtr font = c.giant ? gdFontGetGiant() : gdFontGetLarge();
        // Compares the black pixels of the whole picture, so a stray one far from the label fails
        // as well.
        EXPECT_EQ(blackpixels(im), shifted(glyphs(font, c.label), c.x, c.y))
            << c.width << "x" << c.height << " \"" << c.label << "\"";
    }
}

TEST(Buttons, TheSelectedButtonIsFilledTwiceAndNoOtherChanges)
{
    setscreen(480, 272);
    Image plain = makeimage(480, 272, busypixel);
    Image deeper = copyimage(plain);
    // Keeps the picture as it was before painting; the outline's expected colour is worked out
    // from it.
    Image map = copyimage(plain);
    paintbuttons(plain, 0, nolabels);
    paintbuttons(deeper, 5, nolabels);
    const Range c = grid480.columns[1], r = grid480.rows[1];
    for (int y = 0; y < 272; y++) {
        for (int x = 0; x < 480; x++) {
            bool inbox = x >= c.first && x <= c.last && y >= r.first && y <= r.last;
            bool outline = inbox && (x == c.first || x == c.last || y == r.first || y == r.last);
            int under = map->tpixels[y][x];
            int expected = plain->tpixels[y][x];
            // The outline comes after both fills. It cannot be derived from plain, where the
            // outline already lies over a single fill, so the three blends are redone from the
            // bare map pixel.
            if (outline)
                expected = gdAlphaBlend(gdAlphaBlend(gdAlphaBlend(under, fillcolour), fillcolour),
                                        bordercolour);
            else if (inbox)
                expected = gdAlphaBlend(plain->tpixels[y][x], fillcolour);
            ASSERT_EQ(deeper->tpixels[y][x], expected) << x << "," << y;
        }
    }
    // Less of the map shows through: on white the centre is darker than a single fill.
    setscreen(480, 272);
    Image once = makeimage(480, 272, [](int, int) { return white; });
    Image twice = copyimage(once);
    paintbuttons(once, 0, nolabels);
    paintbuttons(twice, 5, nolabels);
    // (240, 120) lies inside button 5, and its red falls from 173 after one fill to 131 after two.
    // (20, 20) lies in button 1, which is not selected and must stay the same.
    EXPECT_LT(twice->tpixels[120][240] & 0xFF0000, once->tpixels[120][240] & 0xFF0000);
    EXPECT_EQ(twice->tpixels[20][20], once->tpixels[20][20]);
}

// The same picture painted by the menu and by libgd's own translucent rectangles.
void expectlibgdpixels(const Grid &g, int selected, int (*picture)(int, int), const char *name)
{
    setscreen(g.width, g.height);
    Image ours = makeimage(g.width, g.height, picture);
    // As a fresh true-colour image this has alpha blending on, which the rectangles below rely on
    // to mix with the picture instead of replacing it.
    Image theirs = copyimage(ours);
    paintbuttons(ours, selected, nolabels);
    // Counts row by row as the menu does: 5 is the centre, 9 the bottom right, and 0 never
    // matches.
    int k = 1;
    for (const Range &r : g.rows) {
        for (const Range &c : g.columns) {
            gdImageFilledRectangle(theirs.get(), c.first, r.first, c.last, r.last, fillcolour);
            if (k == selected)
                gdImageFilledRectangle(theirs.get(), c.first, r.first, c.last, r.last, fillcolour);
            // Drawn after the fills, as the menu does it. In grid50's middle row the top and
            // bottom edges share one line, and libgd's own result decides what is right there.
            gdImageRectangle(theirs.get(), c.first, r.first, c.last, r.last, bordercolour);
            k++;
        }
    }
    int wrong = 0;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++)
            if (ours->tpixels[y][x] != theirs->tpixels[y][x] && wrong++ < 10)
                ADD_FAILURE() << name << " " << g.width << "x" << g.height << " selected " << selected << " pixel "
                              << x << "," << y << ": " << std::hex << ours->tpixels[y][x]
                              << " instead of " << theirs->tpixels[y][x];
    EXPECT_EQ(wrong, 0);
}

TEST(Buttons, BlendExactlyAsLibgdDoesOnTranslucentAndOpaquePixels)
{
    struct Picture {
        int (*colour)(int, int);
        const char *name;
    } pictures[] = {{busypixel, "busy"}, {opaquepixel, "opaque"}, {bandedpixel, "banded"}};
    // Runs 36 combinations. grid50 is checked only here, as expectgrid's simple rule of one
    // outline blend is not applied to a button one line high.
    for (const Picture &p : pictures)
        for (const Grid *g : {&grid480, &grid320, &grid50})
            for (int selected : {0, 1, 5, 9})
                expectlibgdpixels(*g, selected, p.colour, p.name);
}

// A 2 x 2 grid of 256-pixel tiles whose pixels carry an alpha, which the snapshot drops.
class Snapshot : public ::testing::Test {
protected:
    // Tells where a pixel came from: red and green are the low bytes of the map's x and y, blue is
    // 40 times the tile's place in the grid. Map pixel (399, 249) gives 0x8F, 0xF9 and 0x28 for
    // the second tile.
    static uint32_t mapcolour(int x, int y)
    {
        return 0x2A000000u | (uint32_t)((x & 0xFF) << 16) | (uint32_t)((y & 0xFF) << 8) |
               (uint32_t)(((x >> 8) + 2 * (y >> 8)) * 40);
    }

    void SetUp() override
    {
        xtiles = ytiles = 2;
        xtilesize = ytilesize = 256;
        for (int r = 0; r < 2; r++) {
            for (int c = 0; c < 2; c++) {
                gdImagePtr t = gdImageCreateTrueColor(256, 256);
                for (int y = 0; y < 256; y++)
                    for (int x = 0; x < 256; x++)
                        t->tpixels[y][x] = (int)mapcolour(c * 256 + x, r * 256 + y);
                // Slots are numbered from 1, row by row. The tiles stay in the global table until
                // freetiles in TearDown.
                tile[r * xtiles + c + 1] = t;
            }
        }
        setscreen(480, 272);
        xvp = 100;
        yvp = 50;
    }
    void TearDown() override { freetiles(); }
};

TEST_F(Snapshot, ShowsTheViewportOpaqueAndBlackBeyondIt)
{
    // The view covers map columns 100 to 399, so it crosses from one tile into the next at screen
    // column 156. The map goes on below and to the right of the viewport, so reading too far would
    // show up as colour where black is expected.
    xvpsize = 300;
    yvpsize = 200;
    gdImagePtr im = nullptr;
    // Makes the image itself, starting from a null pointer; the test has to destroy it.
    read_display(&im);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->sx, 480);
    ASSERT_EQ(im->sy, 272);
    for (int y = 0; y < 272; y++) {
        for (int x = 0; x < 480; x++) {
            int expected = (x < 300 && y < 200) ? (int)(mapcolour(xvp + x, yvp + y) & 0xFFFFFF) : 0;
            ASSERT_EQ(im->tpixels[y][x], expected) << x << "," << y;
        }
    }
    fade_display(&im);
    EXPECT_EQ(im->tpixels[0][300], 0xBEBEBE);
    EXPECT_EQ(im->tpixels[271][479], 0xBEBEBE);
    // Map pixel (399, 249): 0x8F and 0x28 each gain 0x46, while 0xF9 is already too bright to
    // change.
    EXPECT_EQ(im->tpixels[199][299], 0xD5F96E) << "map pixel 0x8FF928 faded";
    gdImageDestroy(im);
}

// Device memory wider and higher than the configured screen, with guard bytes after it.
class WriteBack : public ::testing::Test {
protected:
    static constexpr unsigned char guard = 0xA5;
    static constexpr size_t guardsize = 64;
    std::vector<char> back, front;
    int devwidth = 0;

    // Can be called again within a test, as each case does. The pointers are taken after both
    // vectors have been resized, since assign may move their memory, and findbackarea comes once
    // sizes and pointers are in place.
    void makedevice(int w, int h)
    {
        vinfo = {};
        vinfo.xres = (unsigned)w;
        vinfo.yres = (unsigned)h;
        vinfo.bits_per_pixel = 16;
        screensize = (unsigned long)w * h * 2;
        // The back buffer starts as guard bytes and the front as zeros, so the two can match at
        // the end only if a copy was made.
        back.assign(screensize + guardsize, (char)guard);
        front.assign(screensize, 0);
        fbbackp = back.data();
        fbp = front.data();
        findbackarea();
        devwidth = w;
        screenrecord = 0;
    }
    // The vectors go away with the fixture, so the globals must not keep pointing into them.
    void TearDown() override
    {
        fbbackp = nullptr;
        fbp = nullptr;
    }
};

TEST_F(WriteBack, PacksTheScreenAreaLowByteFirstAndTouchesNothingElse)
{
    // The device is equal to the screen, larger by 8 columns and 8 rows, and larger by 20 columns
    // and 40 rows.
    struct Case {
        int devw, devh, screenw, screenh;
    } cases[] = {{480, 272, 480, 272}, {488, 280, 480, 272}, {320, 240, 300, 200}};
    for (const Case &c : cases) {
        makedevice(c.devw, c.devh);
        setscreen(c.screenw, c.screenh);
        Image im = makeimage(c.screenw, c.screenh, busypixel);
        // Pure red packs to 0xF800, so the second pixel, at bytes 2 and 3, must read 00 then F8.
        // That fixes the byte order without help from loadpixel.
        im->tpixels[0][1] = 0x7FFF0000; // alpha bits are ignored
        gdImagePtr p = im.get();
        write_display(&p);
        EXPECT_EQ((unsigned char)back[2], 0x00);
        EXPECT_EQ((unsigned char)back[3], 0xF8);
        for (int y = 0; y < c.devh; y++) {
            for (int x = 0; x < c.devw; x++) {
                // Rows are as far apart as the device is wide, not the screen; stepping by the
                // screen's width would slant the picture in the second and third cases.
                const char *at = back.data() + (long)y * c.devw * 2 + 2 * x;
                if (x < c.screenw && y < c.screenh) {
                    ASSERT_EQ(loadpixel(at), rgb565((uint32_t)im->tpixels[y][x])) << x << "," << y;
                } else {
                    ASSERT_EQ((unsigned char)at[0], guard) << x << "," << y;
                    ASSERT_EQ((unsigned char)at[1], guard) << x << "," << y;
                }
            }
        }
        // Catches writes past the last row, which the loop over the device's pixels cannot see.
        for (size_t i = 0; i < guardsize; i++)
            ASSERT_EQ((unsigned char)back[screensize + i], guard);
        // Shown: the flush copied the back buffer to the screen.
        EXPECT_EQ(0, memcmp(front.data(), back.data(), screensize));
    }
}

} // namespace
