// Geo-referencing end to end: the real viewer headless in a generated map directory,
// centring on the GPS position that karvo-nmea-replay plays into the FIFO, and the two
// pointer tools of the main menu.
#include <csignal>
#include <gd.h>
#include <gdfontl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/settings.h"
#include "geo/calibration.h"
#include "harness.h"
#include "process.h"

namespace {

// The menu's grid on a 480 × 272 screen with margin 15: lines at x 168 and 312, y 96 and
// 176.
const int GEOCOORDS_BUTTON[2] = {240, 40};
const int GPSPOS_BUTTON[2] = {80, 136};
const int CALIBRATE_BUTTON[2] = {400, 136};

const uint16_t RED = 0xF800, BLUE = 0x001F, WHITE = 0xFFFF, YELLOW = 0xFFE0, BLACK = 0x0000;

// The GPS daemon: the log played into the map directory's FIFO over and over.
struct Replay {
    pid_t pid = -1;

    Replay(const MapDir &map, const std::vector<std::string> &lines)
    {
        std::string log;
        for (const std::string &line : lines)
            log += line + "\r\n";
        map.writefile("nmea.log", log);
        std::string fifo = map.path("gps.fifo");
        mkfifo(fifo.c_str(), 0600);
        pid = startprogram({"karvo-nmea-replay", map.path("nmea.log"), fifo, "--loop"});
        EXPECT_GT(pid, 0);
    }
    ~Replay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitchild(pid, 1e9);
        }
    }
};

std::string rmc(const char *lat, const char *lon)
{
    return std::string("$GPRMC,120000,A,") + lat + ",N," + lon + ",E,000.0,000.0,010120,,,A*00";
}

// Opens the main menu from the map view; returns the number of the menu's frame.
int openmenu(Viewer &v)
{
    if (v.tap(v.width / 2, v.height / 2) < 0) // the cross
        return -1;
    return v.waitready(); // the menu, once its pause and drain are over
}

// The pixels of a text's box (large font, top-left corner at x, y) that are white in the
// frame where the text drawn alone has no ink, or the other way round.
int textmismatch(const Viewer &v, int frame, int x, int y, const std::string &text)
{
    gdFontPtr font = gdFontGetLarge();
    int width = font->w * (int)text.size(), height = font->h;
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    gdImageString(im, font, 0, 0, (unsigned char *)text.c_str(), 0xFFFFFF);
    std::vector<uint16_t> pixels = v.frame(frame);
    int wrong = 0;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width && x + c < v.width; c++) {
            bool ink = gdImageGetPixel(im, c, r) == 0xFFFFFF;
            bool white = pixels[(size_t)(y + r) * v.width + x + c] == WHITE;
            wrong += ink != white;
        }
    gdImageDestroy(im);
    return wrong;
}

// The default configuration's calibration, for the texts the tools show.
void loaddefaultcalibration()
{
    cali_x1 = 0;
    cali_y1 = 0;
    cali_lat1 = 50.0;
    cali_long1 = 10.0;
    cali_x2 = 1000;
    cali_y2 = 1000;
    cali_lat2 = 49.0;
    cali_long2 = 11.0;
}

// A frame of a pointer tool shows the bar in its colour with the label at its right end.
void expecttoolframe(const Viewer &v, int n, uint16_t bar)
{
    EXPECT_EQ(bar, v.pixel(n, 0, 0));
    EXPECT_EQ(bar, v.pixel(n, 300, 20)) << "the bar's corners are included";
    EXPECT_NE(bar, v.pixel(n, 300, 21));
    int yellow = 0;
    for (int y = 3; y < 19; y++)
        for (int x = 440; x < 472; x++)
            yellow += v.pixel(n, x, y) == YELLOW;
    EXPECT_GT(yellow, 20) << "EXIT label";
}

TEST(GpsPosition, MenuEntryCentresTheViewOnTheAveragedFix)
{
    MapDir map("gpspos");
    map.writeconfig({{"debug", "1"}});
    map.writegrid(10, 100, 200, 4, 3);
    std::string fix = rmc("4930.0000", "01015.0000"); // 49.5 N 10.25 E: map pixel (250, 500)
    Replay gps(map, {fix, fix, "$GPRMC,120000,V,,,,,,,010120,,,N*00", fix, fix});
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    ASSERT_GT(openmenu(v), 0);
    ASSERT_GT(v.tap(GPSPOS_BUTTON[0], GPSPOS_BUTTON[1]), 0); // the cross
    ASSERT_GT(v.waitframe(), 0) << v.err();                   // the map at its new place
    std::string err = v.err();
    EXPECT_NE(std::string::npos,
              err.find("4 of 5 evaluations are ok\nLONGITUDE: 10.250000\nLATITUDE: 49.500000\n"))
        << err;
    auto seen = viewports(err);
    ASSERT_EQ(2u, seen.size()) << err;
    EXPECT_EQ(std::make_pair(0, 0), seen[0]);
    EXPECT_EQ(std::make_pair(250 - 240, 500 - 136), seen[1]);
}

// On a desktop without the feeder: the FIFO is missing, or there and written by nobody.
// GPS-Pos gives up within 3 s with one line naming the FIFO and the feeder, and then does
// what it does without a valid sample: the view goes to the map's top-left corner.
TEST(GpsPosition, WithoutAFeederGpsPosEndsWithinThreeSecondsWithOneLine)
{
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO nobody writes" : "no FIFO");
        MapDir map("gpsnofeed");
        map.writeconfig({{"debug", "1"}, {"xvp", "100"}, {"yvp", "100"}});
        map.writegrid(10, 100, 200, 4, 3);
        map.writefile("geopos.txt", "49.5 10.25"); // starts away from the corner
        if (fifo) {
            ASSERT_EQ(0, mkfifo(map.path("gps.fifo").c_str(), 0600));
        }
        Viewer v(map);
        ASSERT_GT(v.passinfoscreen(), 0) << v.err();
        ASSERT_GT(openmenu(v), 0);
        double start = monotonic();
        ASSERT_GT(v.tap(GPSPOS_BUTTON[0], GPSPOS_BUTTON[1]), 0);
        ASSERT_GT(v.waitframe(10), 0) << v.err(); // the map at its new place
        // 2.5 s of waiting and the frame; the bound leaves room for a loaded machine and
        // is still far from the 25 s of a viewer that waits for the kernel's open.
        EXPECT_LT(monotonic() - start, 5.0);
        std::string err = v.err();
        std::string line = "GPS: no NMEA from the FIFO \"gps.fifo\" within 2.5 s (" +
                           std::string(fifo ? "no process writes it" : "No such file or directory") +
                           "); is karvo-gpsfeed running?\n";
        size_t said = err.find(line + "NMEA: \nLat/Long: "); // with the first sample
        EXPECT_NE(std::string::npos, said) << err;
        EXPECT_EQ(std::string::npos, err.find(line, said + 1)) << "one line: " << err;
        EXPECT_NE(std::string::npos, err.find("0 of 5 evaluations are ok\n")) << err;
        auto seen = viewports(err);
        ASSERT_EQ(2u, seen.size()) << err;
        EXPECT_NE(std::make_pair(0, 0), seen[0]);
        EXPECT_EQ(std::make_pair(0, 0), seen[1]);
    }
}

TEST(GpsPosition, DebugTwoShowsEverySampleOnItsOwnRow)
{
    MapDir map("gpsshow");
    map.writeconfig({{"debug", "2"}});
    map.writegrid(10, 100, 200, 4, 3);
    std::string fix = rmc("4930.0000", "01015.0000");
    Replay gps(map, {fix});
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    ASSERT_GT(openmenu(v), 0);
    ASSERT_GT(v.tap(GPSPOS_BUTTON[0], GPSPOS_BUTTON[1]), 0);
    int samples[5];
    for (int &n : samples)
        ASSERT_GT(n = v.waitframe(), 0) << v.err();
    // Black on white from x = 20: the "L" fills its cell's first column, the eighth row
    // of a cell is paper.
    for (int k = 0; k < 5; k++)
        for (int row = 0; row < 5; row++) {
            SCOPED_TRACE(testing::Message() << "sample " << k << ", text row " << row);
            int y = 10 * (row + 1);
            bool shown = v.pixel(samples[k], 20, y) == BLACK &&
                         v.pixel(samples[k], 20, y + 7) == WHITE;
            EXPECT_EQ(row <= k, shown);
        }
    ASSERT_GT(v.waitframe(), 0);
    EXPECT_EQ(std::make_pair(10, 364), viewports(v.err()).back());
}

TEST(PointerTools, CalibrateShowsTheMapPixelUntilTheExitCorner)
{
    MapDir map("calibrate");
    map.writeconfig({{"debug", "1"}});
    map.writegrid(10, 100, 200, 4, 3);
    map.writefile("geopos.txt", "49.764000 10.440000"); // about (440, 236) in the middle
    Viewer v(map);
    int first = v.passinfoscreen();
    ASSERT_GT(first, 0) << v.err();
    auto [xvp0, yvp0] = viewports(v.err()).at(0);
    ASSERT_GT(openmenu(v), 0);
    ASSERT_GT(v.tap(CALIBRATE_BUTTON[0], CALIBRATE_BUTTON[1]), 0);
    int plain = v.waitframe();
    ASSERT_GT(plain, 0);
    EXPECT_EQ(v.pixel(first, 300, 10), v.pixel(plain, 300, 10)) << "the menu is gone";

    int n = v.tap(100, 100);
    ASSERT_GT(n, 0);
    expecttoolframe(v, n, RED);
    char text[64];
    snprintf(text, sizeof text, "cali_x/cali_y: %d/%d", xvp0 + 100, yvp0 + 100);
    EXPECT_EQ(0, textmismatch(v, n, 3, 3, text)) << text;
    EXPECT_EQ(BLACK, v.pixel(n, 100, 85)) << "arm above, from 15 ...";
    EXPECT_EQ(BLACK, v.pixel(n, 100, 95)) << "... to 5 pixels off";
    EXPECT_EQ(BLACK, v.pixel(n, 115, 100));
    EXPECT_EQ(BLACK, v.pixel(n, 85, 100));
    EXPECT_EQ(BLACK, v.pixel(n, 100, 115));
    // Points of a circle of diameter 20 that neither 18 nor 22 would cover.
    EXPECT_EQ(BLACK, v.pixel(n, 108, 105)) << "circle";
    EXPECT_EQ(BLACK, v.pixel(n, 92, 95)) << "circle";
    EXPECT_EQ(BLACK, v.pixel(n, 105, 108)) << "circle";
    EXPECT_EQ(v.pixel(plain, 100, 100), v.pixel(n, 100, 100)) << "the point stays visible";
    EXPECT_EQ(v.pixel(plain, 100, 98), v.pixel(n, 100, 98));

    // A crosshair near the corner lies under the bar or outside the screen.
    n = v.tap(5, 5);
    ASSERT_GT(n, 0);
    for (int y = 21; y < 40; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(v.pixel(plain, x, y), v.pixel(n, x, y)) << x << "," << y;

    // Touches left of the corner or below it are shown and the tool goes on.
    const std::pair<int, int> staying[] = {{100, 10}, {440, 10}, {479, 40}};
    for (auto [x, y] : staying) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        n = v.tap(x, y);
        ASSERT_GT(n, 0);
        expecttoolframe(v, n, RED);
    }

    n = v.tap(441, 39); // leaves
    ASSERT_GT(n, 0);
    expecttoolframe(v, n, RED);
    EXPECT_EQ(BLACK, v.pixel(n, 441, 39 + 15)) << "the leaving touch has its own frame";
    int after = v.waitframe();
    ASSERT_GT(after, 0);
    EXPECT_EQ(v.pixel(plain, 300, 10), v.pixel(after, 300, 10)) << "plain view at once";
    EXPECT_EQ(v.pixel(plain, 441, 54), v.pixel(after, 441, 54));
    // The menu closes (its flush, then the plain view) and the next pass is drawn.
    ASSERT_TRUE(v.waitfor(after + 3)) << v.err();
    auto seen = viewports(v.err());
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(seen[0], seen[1]) << "the view did not move";
}

TEST(PointerTools, GeoCoordsKeepsTheLastPointUntilOneMoreTouch)
{
    MapDir map("geocoords");
    map.writeconfig({{"debug", "1"}});
    map.writegrid(10, 100, 200, 4, 3);
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    auto [xvp0, yvp0] = viewports(v.err()).at(0);
    ASSERT_GT(openmenu(v), 0);
    ASSERT_GT(v.tap(GEOCOORDS_BUTTON[0], GEOCOORDS_BUTTON[1]), 0);
    int plain = v.waitframe();
    ASSERT_GT(plain, 0);

    loaddefaultcalibration();
    for (auto [x, y] : {std::make_pair(200, 150), std::make_pair(470, 20)}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        int n = v.tap(x, y);
        ASSERT_GT(n, 0);
        expecttoolframe(v, n, BLUE);
        double lat, lon;
        xytogeo(xvp0 + x, yvp0 + y, &lat, &lon);
        char text[128];
        snprintf(text, sizeof text, "Lat/Long: %f %f", lat, lon);
        EXPECT_EQ(0, textmismatch(v, n, 3, 3, text)) << text;
        EXPECT_EQ(BLACK, v.pixel(n, x, y + 15));
    }
    // The leaving touch's coordinates stay on the screen.
    EXPECT_EQ(-1, v.waitframe(1.0));
    v.touch(240, 136);
    int after = v.waitframe();
    ASSERT_GT(after, 0);
    EXPECT_EQ(v.pixel(plain, 300, 10), v.pixel(after, 300, 10));
    EXPECT_EQ(v.pixel(plain, 470, 35), v.pixel(after, 470, 35));
}

} // namespace
