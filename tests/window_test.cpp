// The desktop window without a display: the taps each key stands for, checked with the
// viewer's own zone classification on screens of several shapes; the scale, the kept
// position and the title.
#include "config/settings.h"
#include "window/windowkeys.h"
#include "window/windowplace.h"
#include "map/zones.h"
#include "files.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// 101 by 57 has odd sides and 272 by 480 stands upright, so rounding and a swap of width and
// height would both show.
const struct {
    int width, height;
} screens[] = {{480, 272}, {320, 240}, {800, 480}, {101, 57}, {272, 480}};

class WindowKeys : public ::testing::Test {
protected:
    // detect_direction takes the screen size from these globals, so they go back to 0 lest a later
    // test in the same program run on the last screen's size.
    void TearDown() override
    {
        ScreenWidth = 0;
        ScreenHeight = 0;
    }
};

} // namespace

TEST_F(WindowKeys, ArrowsAndKeypadTapTheMiddleOfTheirZone)
{
    const struct {
        WindowKey key;
        int zone;
    } cases[] = {
        {keyup, zonetop},           {keydown, zonebottom},     {keyleft, zoneleft},
        {keyright, zoneright},      {keypad1, zonebottomleft}, {keypad2, zonebottom},
        {keypad3, zonebottomright}, {keypad4, zoneleft},       {keypad6, zoneright},
        {keypad7, zonetopleft},     {keypad8, zonetop},        {keypad9, zonetopright},
    };
    for (const auto &s : screens) {
        // keytaps is handed the size while detect_direction reads the globals, so both must
        // describe the same screen or the zones compared would belong to different grids.
        ScreenWidth = s.width;
        ScreenHeight = s.height;
        for (const auto &c : cases) {
            PenTap taps[maxkeytaps];
            ASSERT_EQ(keytaps(c.key, s.width, s.height, taps), 1) << "key " << c.key;
            EXPECT_EQ(detect_direction(taps[0].x, taps[0].y, mapmargin), c.zone)
                << "key " << c.key << " at " << taps[0].x << "," << taps[0].y << " on " << s.width
                << "x" << s.height;
            // The middle: as far from the zone's two sides as the pixels allow.
            PenTap left = taps[0], right = taps[0];
            // Walks pixel by pixel from the tap to the zone's outer columns. The bounds on x are
            // needed because touches beyond the screen still fall into a zone, so the walk would
            // not stop at the screen's edge. Only the horizontal middle is measured; the height is
            // checked by the zone alone.
            while (left.x > 0 && detect_direction(left.x - 1, left.y, mapmargin) == c.zone)
                left.x--;
            while (right.x < s.width - 1 &&
                   detect_direction(right.x + 1, right.y, mapmargin) == c.zone)
                right.x++;
            // A zone with an even number of columns has no exact middle, hence the tolerance of 1:
            // in one from x 0 to 81 a tap at 40 has 40 columns on its left and 41 on its right.
            EXPECT_LE(std::abs((taps[0].x - left.x) - (right.x - taps[0].x)), 1)
                << "key " << c.key << " on " << s.width << "x" << s.height;
        }
    }
}

TEST_F(WindowKeys, EnterSpaceAndKeypadFiveTapTheScreenCentre)
{
    for (WindowKey key : {keyenter, keyspace, keypad5}) {
        PenTap taps[maxkeytaps];
        ASSERT_EQ(keytaps(key, 480, 272, taps), 1);
        EXPECT_EQ(taps[0].x, 240);
        EXPECT_EQ(taps[0].y, 136);
    }
    PenTap taps[maxkeytaps];
    // The result is the number of taps filled in, so a key without a meaning gives 0.
    EXPECT_EQ(keytaps(keynone, 480, 272, taps), 0);
}

TEST_F(WindowKeys, PlusAndMinusOpenTheMenuAndPressItsZoomButton)
{
    const struct {
        WindowKey key;
        int button;
    } cases[] = {{keyplus, zoominzone}, {keyminus, zoomoutzone}};
    for (const auto &s : screens) {
        ScreenWidth = s.width;
        ScreenHeight = s.height;
        for (const auto &c : cases) {
            PenTap taps[maxkeytaps];
            ASSERT_EQ(keytaps(c.key, s.width, s.height, taps), 2);
            // The first tap meets the map and the second the open menu, so each is judged with its
            // own margin. On 320 by 240 a touch at 100,60 is in the centre with margin 33, but in
            // the top left zone with margin 15.
            EXPECT_EQ(detect_direction(taps[0].x, taps[0].y, mapmargin), zonecentre);
            EXPECT_EQ(detect_direction(taps[1].x, taps[1].y, menumargin), c.button)
                << "key " << c.key << " on " << s.width << "x" << s.height;
        }
    }
}

TEST(WindowPlace, ScaleIsAWholeNumberFromOneToFour)
{
    // An unset or empty text is no error and gives 2. Otherwise the whole text must be one digit
    // from 1 to 4, without a sign, a space or a unit.
    const struct {
        const char *text;
        int result, scale;
    } cases[] = {
        {nullptr, 0, 2}, {"", 0, 2},   {"1", 0, 1},   {"4", 0, 4},    {"3", 0, 3},
        {"0", -1, 0},    {"5", -1, 0}, {"2x", -1, 0}, {" 2", -1, 0}, {"-1", -1, 0},
        {"12", -1, 0},   {"two", -1, 0},
    };
    for (const auto &c : cases) {
        int scale = 0;
        EXPECT_EQ(parsescale(c.text, &scale), c.result) << (c.text ? c.text : "(unset)");
        // The 0 in the refused rows is only a filler; what a refusal leaves in scale is not
        // checked.
        if (c.result == 0) {
            EXPECT_EQ(scale, c.scale) << (c.text ? c.text : "(unset)");
        }
    }
}

TEST(WindowPlace, ScaleIsCappedSoThatTheWindowFitsTheDisplay)
{
    // The room may be filled exactly: 4 times 272 is 1088, which fits 1088 rows, while 1080 leaves
    // only 3. The result is at least 1, even where the map itself is too big (800 columns in 640)
    // or the room is 0, and a huge room does not raise it above the scale asked for.
    const struct {
        int scale, width, height, roomwidth, roomheight, fitted;
    } cases[] = {
        {4, 480, 272, 1920, 1088, 4}, {4, 480, 272, 1920, 1080, 3}, {4, 480, 272, 1280, 800, 2}, {3, 480, 272, 1440, 816, 3},
        {3, 480, 272, 1439, 816, 2},  {3, 480, 272, 1440, 815, 2}, {2, 800, 480, 640, 480, 1},
        {1, 480, 272, 0, 0, 1},       {4, 480, 272, INT_MAX, INT_MAX, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fitscale(c.scale, c.width, c.height, c.roomwidth, c.roomheight), c.fitted)
            << c.scale << " for " << c.roomwidth << "x" << c.roomheight;
}

TEST(WindowPlace, PositionFileHoldsTwoWholeNumbers)
{
    TempDir dir("windowplace");
    // White space around the numbers is accepted. A missing or third number, trailing letters, a
    // fraction and a number too big for an int each refuse the whole file.
    const struct {
        const char *content;
        int result, x, y;
    } cases[] = {
        {"100 200", 0, 100, 200},  {"  -5   30 \n", 0, -5, 30}, {"0 0\n", 0, 0, 0},
        {"", -1, 0, 0},            {"100", -1, 0, 0},          {"100 200 300", -1, 0, 0},
        {"x 1", -1, 0, 0},         {"1 2junk", -1, 0, 0},      {"99999999999 1", -1, 0, 0},
        {"1.5 2", -1, 0, 0},
    };
    for (const auto &c : cases) {
        std::string path = dir / "place";
        ASSERT_TRUE(spill(path, c.content));
        // No row holds a 7, so finding it afterwards proves that a refused file changed neither
        // value, even when its first number was good, as in "100".
        int x = 7, y = 7;
        EXPECT_EQ(readwindowplace(path.c_str(), &x, &y), c.result) << '"' << c.content << '"';
        EXPECT_EQ(x, c.result == 0 ? c.x : 7) << '"' << c.content << '"';
        EXPECT_EQ(y, c.result == 0 ? c.y : 7) << '"' << c.content << '"';
    }
    int x = 0, y = 0;
    EXPECT_EQ(readwindowplace((dir / "missing").c_str(), &x, &y), -1);
}

TEST(WindowPlace, PositionIsWrittenOverWhatTheFileHeld)
{
    TempDir dir("windowplace");
    std::string path = dir / "place";
    // Longer than the position to come, so that a tail of the old text would show up in the
    // comparison below.
    ASSERT_TRUE(spill(path, "a longer text than a position\n"));
    ASSERT_EQ(writewindowplace(path.c_str(), -12, 340), 0);
    EXPECT_EQ(slurp(path), "-12 340\n");
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "the file written beside it is left";
    int x = 0, y = 0;
    ASSERT_EQ(readwindowplace(path.c_str(), &x, &y), 0);
    EXPECT_EQ(x, -12);
    EXPECT_EQ(y, 340);
    EXPECT_EQ(writewindowplace((dir / "no/such/folder").c_str(), 1, 2), -1);
}

TEST(WindowPlace, TitleNamesTheMapAndTheZoomLevel)
{
    // A carriage return at the end of the name is dropped, and a name that is empty after that
    // leaves out the comma part too.
    const struct {
        const char *mapname;
        int zoom;
        const char *title;
    } cases[] = {
        {"harbour", 10, "karvo: harbour, zoom level 10"},
        {"harbour\r", 3, "karvo: harbour, zoom level 3"},
        {"", 14, "karvo: zoom level 14"},
        {"\r", 0, "karvo: zoom level 0"},
    };
    for (const auto &c : cases) {
        char title[64];
        windowtitle(title, sizeof title, c.mapname, c.zoom);
        EXPECT_STREQ(title, c.title);
    }
    // Twelve bytes hold eleven characters and the closing null, so the title is cut after "karvo:
    // harb" instead of running past the buffer.
    char small[12];
    windowtitle(small, sizeof small, "harbour", 10);
    EXPECT_STREQ(small, "karvo: harb");
}
