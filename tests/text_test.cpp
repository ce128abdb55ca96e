// Bitmap text on a small back buffer with guard bytes on both sides, so any write outside
// the buffer shows up as a changed guard.
#include "config/settings.h"
#include "device/fbrender.h"
#include "draw/text.h"
#include "backbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const unsigned char guardbyte = 0x5A;
// Differs from ink and paper alike, so a pixel drawn as background still counts as changed.
const uint16_t untouched = 0x1111; // what every pixel holds before a test draws
const uint16_t ink = 0xFFFF;
const uint16_t paper = 0x0000;

using Pixel = std::pair<int, int>; // 0-based back-buffer column and row
using PixelSet = std::set<Pixel>;

// Gives each case a fresh 160 x 120 back buffer and drops it afterwards. A case calls makescreen
// again when it needs another size or a buffer without earlier drawing.
class TextScreen : public ::testing::Test {
protected:
    void SetUp() override { makescreen(160, 120); }
    void TearDown() override { dropbackbuffer(); }

    // The first pair is the device's size, the second the configured screen's, which some cases
    // set smaller or larger.
    void makescreen(int devwidth, int devheight, int screenwidth = -1, int screenheight = -1)
    {
        makebackbuffer(devwidth, devheight, screenwidth, screenheight, untouched, guardbyte);
    }

    // The 5x8 cell at (x, y) as text: '#' for ink, '.' for paper, '?' for anything else.
    // slant moves row r left by r pixels.
    std::vector<std::string> cell(int x, int y, int slant = 0) const
    {
        std::vector<std::string> rows;
        for (int r = 0; r < 8; r++) {
            std::string row;
            for (int c = 0; c < 5; c++) {
                // With slant 1, row 7 of a cell at x = 20 is read from column 13 on.
                uint16_t p = backpixel(x - slant * r + c, y + r);
                row += p == ink ? '#' : p == paper ? '.' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// Both corners belong to the block: from 30, 40 to 34, 47 it is one whole cell of 5 x 8 = 40
// pixels.
PixelSet block(int x1, int y1, int x2, int y2)
{
    PixelSet set;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            set.insert({x, y});
    return set;
}

const std::vector<std::string> blank = {".....", ".....", ".....", ".....",
                                        ".....", ".....", ".....", "....."};

} // namespace

// Each glyph is checked as a picture and as a set of changed pixels, so a wrong dot fails and so
// does a write outside the cell.
TEST_F(TextScreen, GlyphsAreDrawnColumnByColumnWithBitZeroOnTop)
{
    const std::pair<char, std::vector<std::string>> glyphs[] = {
        {'A', {".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "....."}},
        {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####.", "....."}},
        {'g', {".....", ".####", "#...#", "#...#", ".####", "....#", ".###.", "....."}},
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", "....."}},
        {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", ".....", "....."}},
        {'~', {".....", ".....", ".....", ".##.#", "#..#.", ".....", ".....", "....."}},
        {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####", "....."}},
        {'\\', {".....", "#....", ".#...", "..#..", "...#.", "....#", ".....", "....."}},
        {' ', blank},
    };
    for (const auto &g : glyphs) {
        // Every glyph goes to the same place, so without a refill a pixel that one leaves out
        // would still count as changed by the glyph before.
        makescreen(160, 120);
        FbRender_BlitCharacter(30, 40, ink, paper, (unsigned char)g.first);
        EXPECT_EQ(cell(30, 40), g.second) << "glyph " << g.first;
        EXPECT_EQ(changedpixels(), block(30, 40, 34, 47)) << "glyph " << g.first;
    }
}

TEST_F(TextScreen, EveryCodeKeepsItsEighthRowInTheBackground)
{
    // The table holds five column bytes for each code from 32 on, with bit 0 as the top row, so
    // bit 7 is the eighth row.
    for (int code = 0; code < 96; code++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(asciiTable[code * 5 + c] & 0x80, 0) << "code " << code + 32;
    for (int code = 32; code < 127; code++) {
        FbRender_BlitCharacter(20, 20, ink, paper, (unsigned char)code);
        EXPECT_EQ(cell(20, 20)[7], ".....") << "code " << code;
    }
    // The descenders of g and y end in the seventh row.
    FbRender_BlitCharacter(20, 20, ink, paper, 'y');
    EXPECT_NE(cell(20, 20)[6], ".....");
}

TEST_F(TextScreen, AAndBLeaveTheGapBetweenThemUntouched)
{
    // Characters advance by 8 pixels but are 5 wide: A takes columns 10 to 14, b takes 18 to 22,
    // and 15 to 17 lie between.
    FbRender_BlitText(10, 10, ink, paper, "Ab");
    EXPECT_EQ(changedpixels(), [] {
        PixelSet s = block(10, 10, 14, 17);
        PixelSet b = block(18, 10, 22, 17);
        s.insert(b.begin(), b.end());
        return s;
    }());
    EXPECT_EQ(cell(10, 10)[4], "#####");
    EXPECT_EQ(cell(18, 10)[6], "####.");
    for (int y = 10; y <= 17; y++)
        for (int x = 15; x <= 17; x++)
            EXPECT_EQ(backpixel(x, y), untouched) << x << "," << y;
}

TEST_F(TextScreen, OnlyTheLowSixteenBitsOfAColourCount)
{
    // The low halves are 0xF800 and 0x001F. Row 6 of the underscore is all ink and row 5 all
    // paper, so one pixel of each shows both colours.
    FbRender_BlitCharacter(10, 10, 0x7F800, 0x3001F, '_');
    EXPECT_EQ(backpixel(10, 16), 0xF800);
    EXPECT_EQ(backpixel(10, 15), 0x001F);
}

// A character is accepted from column 0 to W - 9 and from row 0 to H - 7. The right limit is
// stricter than the cell's width: x = 152 would cover only 152 to 156 and is refused all the same.
TEST_F(TextScreen, CharactersThatDoNotFitWholeAreDropped)
{
    const int W = 160, H = 120;
    // A dropped character still uses up its 8 pixels: XY at -8 loses X and draws Y at 0, while XYZ
    // at 143 draws at 143 and 151 and loses Z at 159.
    struct Case {
        int x, y;
        const char *text;
        PixelSet expect;
    } cases[] = {
        {W - 9, 50, "X", block(W - 9, 50, W - 5, 57)},
        {W - 8, 50, "X", {}},
        {W - 17, 50, "XYZ", [] {
             PixelSet s = block(W - 17, 50, W - 13, 57), t = block(W - 9, 50, W - 5, 57);
             s.insert(t.begin(), t.end());
             return s;
         }()},
        {-8, 50, "XY", block(0, 50, 4, 57)},
        {-1, 50, "X", {}},
        {0, -1, "XYZ", {}},
        {0, H - 6, "XYZ", {}},
        {0, 0, "X", block(0, 0, 4, 7)},
        {8, H - 8, "X", block(8, H - 8, 12, H - 1)},
        {10, 10, "", {}},
        {W - 9, H - 7, "X", block(W - 9, H - 7, W - 5, H - 1)},
    };
    for (const Case &c : cases) {
        makescreen(W, H);
        FbRender_BlitText(c.x, c.y, ink, paper, c.text);
        EXPECT_EQ(changedpixels(), c.expect) << "\"" << c.text << "\" at " << c.x << "," << c.y;
        EXPECT_TRUE(guardsintact()) << "\"" << c.text << "\" at " << c.x << "," << c.y;
    }
    makescreen(W, H);
    // The extreme values catch a range check whose own sum, such as x + 8, would overflow.
    const Pixel refused[] = {{W - 8, 0}, {-1, 0}, {0, -1}, {0, H - 6}, {W, H}, {INT_MIN, INT_MIN}, {INT_MAX, 0}};
    for (const Pixel &p : refused) {
        FbRender_BlitCharacter(p.first, p.second, ink, paper, 'X');
        FbRender_BlitCharacterItalic(p.first, p.second, ink, paper, 'X');
    }
    // One buffer serves all these calls, since none of them may change a pixel.
    EXPECT_TRUE(changedpixels().empty());
}

TEST_F(TextScreen, TheEighthRowOfACellOnTheLastRowsIsDropped)
{
    // y = ScreenHeight - 7 passes the acceptance test, but the background row of the cell
    // would lie one row below the screen: past the end of this buffer.
    const int W = 160, H = 120;
    // H - 7 is 113, so glyph rows 0 to 6 land on 113 to 119.
    FbRender_BlitText(W - 9, H - 7, ink, paper, "A");
    EXPECT_EQ(changedpixels(), block(W - 9, H - 7, W - 5, H - 1));
    EXPECT_EQ(backpixel(W - 9, H - 6), ink);
    EXPECT_TRUE(guardsintact());

    // Also where the buffer goes on below the configured screen.
    makescreen(W, H, W, 100);
    // Row 93 is the last one accepted for a height of 100. The eighth row would fall on 100, which
    // is inside this buffer, so the guards cannot show it and the changed pixels must.
    FbRender_BlitText(20, 93, ink, paper, "A");
    FbRender_BlitTextItalic(40, 93, ink, paper, "A");
    for (const Pixel &p : changedpixels())
        EXPECT_LT(p.second, 100);
    // The upright cell spans columns 20 to 24 and the slanted one 34 to 44; they do not overlap,
    // so the count is exactly 70.
    EXPECT_EQ(changedpixels().size(), 2u * 5u * 7u);

    makescreen(W, H);
    // At column 0 the slanted cell also runs off the left edge, so both cuts meet in the bottom
    // corner.
    FbRender_BlitTextItalic(0, H - 7, ink, paper, "W");
    EXPECT_TRUE(guardsintact());
    for (const Pixel &p : changedpixels())
        EXPECT_LT(p.second, H);
}

TEST_F(TextScreen, CodesWithoutAGlyphDrawABlockOfBackground)
{
    for (int code : {1, 9, 31, 127, 128, 200, 255}) {
        makescreen(160, 120);
        FbRender_BlitCharacter(40, 30, ink, paper, (unsigned char)code);
        EXPECT_EQ(cell(40, 30), blank) << "code " << code;
        // The cell is painted, not skipped: all 40 pixels must have changed to paper.
        EXPECT_EQ(changedpixels(), block(40, 30, 44, 37)) << "code " << code;
    }
    // Bytes above 127 inside a text are characters too, not the end of the text.
    makescreen(160, 120);
    // The literal is in two parts because a hex escape takes in every hex digit that follows, and
    // A is one.
    FbRender_BlitText(40, 30, ink, paper, "\xc8" "A");
    EXPECT_EQ(cell(40, 30), blank);
    EXPECT_EQ(cell(48, 30)[0], ".###.");
}

TEST_F(TextScreen, FurtherRowsStepByTheConfiguredWidth)
{
    // A device row of 40 pixels under a configured screen of 32: the first row of the cell
    // lies at the device stride, every further row 32 pixels on.
    makescreen(40, 30, 32, 24);
    FbRender_BlitCharacter(2, 1, ink, paper, '_');
    PixelSet expect;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 5; c++) {
            // Counts pixels through the whole buffer: row 1 of the cell starts at 40 + 2 + 32 =
            // 74, which is column 34 of device row 1.
            long pixel = 40 * 1 + 2 + 32L * r + c;
            expect.insert({(int)(pixel % 40), (int)(pixel / 40)});
        }
    EXPECT_EQ(changedpixels(), expect);
    // Row 6 of the cell, the underscore, begins at pixel 40 + 2 + 6 * 32 = 234.
    EXPECT_EQ(backpixel(34, 5), ink);
    EXPECT_EQ(backpixel(38, 5), ink);
}

TEST_F(TextScreen, AScreenConfiguredLargerThanTheDeviceStaysInTheBuffer)
{
    // The configured height accepts row 43 = 50 - 7, but pixel 43 * 40 = 1720 lies past the
    // buffer's 1200. Only the guards are checked, not what gets drawn.
    makescreen(40, 30, 64, 50);
    FbRender_BlitText(0, 43, ink, paper, "ABCDEFG");
    FbRender_BlitTextItalic(0, 43, ink, paper, "ABCDEFG");
    FbRender_BlitText(48, 0, ink, paper, "Z");
    EXPECT_TRUE(guardsintact());
}

TEST_F(TextScreen, SlantedCellsLeanOnePixelPerRow)
{
    FbRender_BlitTextItalic(20, 10, ink, paper, "A");
    PixelSet expect;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 5; c++)
            expect.insert({20 - r + c, 10 + r});
    EXPECT_EQ(changedpixels(), expect);
    EXPECT_TRUE(changedpixels().count({20, 10}) && changedpixels().count({24, 10}));
    EXPECT_TRUE(changedpixels().count({13, 17}) && changedpixels().count({17, 17}));
    // Read back along the slant, the cell must match the upright glyph.
    EXPECT_EQ(cell(20, 10, 1),
              (std::vector<std::string>{".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "....."}));

    makescreen(160, 120);
    FbRender_BlitTextItalic(20, 10, ink, paper, "AA");
    EXPECT_EQ(cell(28, 10, 1)[4], "#####");
}

// In a linear buffer, column -1 is the last pixel of the row above: unclipped, row 1 of a cell at
// 0, 0 would mark column 159 of row 0.
TEST_F(TextScreen, SlantedPixelsLeftOfTheScreenAreDroppedNotWrapped)
{
    const int W = 160;
    for (int x : {0, 3, 6}) {
        for (int y : {0, 20}) {
            makescreen(W, 120);
            FbRender_BlitCharacterItalic(x, y, ink, paper, 'M');
            // At x = 3, rows 0 to 3 are whole and row 7 keeps a single pixel, in column 0; at x =
            // 0, rows 5 to 7 vanish altogether.
            PixelSet expect;
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 5; c++)
                    if (x - r + c >= 0)
                        expect.insert({x - r + c, y + r});
            EXPECT_EQ(changedpixels(), expect) << "at " << x << "," << y;
            EXPECT_TRUE(guardsintact());
        }
    }
}
