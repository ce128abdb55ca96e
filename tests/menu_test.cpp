// The main menu and the scroll speed menu end to end: the real viewer headless in a
// generated map directory, touched through its touchscreen FIFO in lockstep with its
// frames.
#include "config/settings.h"
#include "device/fbrender.h"
#include "harness.h"
#include "process.h"
#include "map/tilecache.h"
#include "menu/overlay.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Button centres of the 480 × 272 grid, by button number in reading order.
const int buttonat[10][2] = {{0, 0},    {84, 48},  {240, 48},  {396, 48}, {84, 136},
                             {240, 136}, {396, 136}, {84, 224}, {240, 224}, {396, 224}};
enum { ZOOMOUT = 1, GEOCOORDS, ZOOMIN, GPSPOS, EXITMENUE, CALIBRATE, SCROLLSPEED, DEBUGSWITCH, EXITKARVO };

const uint16_t blue565 = 0x1C9F; // the touch mark's blue, 0x1E90FF
const uint16_t black565 = 0x0000;
const uint16_t boxframe565 = 0xAD55; // the overview box's frame, 0xA9A9A9
const int rightedge[2] = {470, 136}; // a scroll to the right in the map view

// A map of columns × 3 plain-coloured tiles of 256 pixels. The default calibration puts
// 50 N 10 E on map pixel (0, 0) and 0.001 degree on every pixel.
void makemap(const MapDir &map, std::map<std::string, std::string> values = {}, int columns = 4)
{
    values.emplace("xtiles", std::to_string(columns));
    map.writeconfig(values);
    map.writegrid(10, 100, 200, columns, 3);
}

// A touch in the centre of the map view opens the main menu: the number of its frame, or
// -1.
int menufrommap(Viewer &v)
{
    if (v.tap(v.width / 2, v.height / 2) < 0)
        return -1;
    // The menu shows, then its pause and drain run before it reads the button.
    return v.waitready();
}

// From the information screen straight to the main menu.
int openmenu(Viewer &v) { return v.passinfoscreen() < 0 ? -1 : menufrommap(v); }

int tapbutton(Viewer &v, int button) { return v.tap(buttonat[button][0], buttonat[button][1]); }

// The touch mark at touch position (x, y): its blue left bar and the black bar beside it,
// above the horizontal arms.
bool showsmark(const Viewer &v, int frame, int x, int y)
{
    return v.pixel(frame, x - 2, y - 5) == blue565 && v.pixel(frame, x - 1, y - 5) == black565;
}

// The overview box's frame in the bottom-right corner is drawn by map passes only.
bool ismappass(const Viewer &v, int frame)
{
    return v.pixel(frame, v.width - 1, v.height - 1) == boxframe565;
}

// The menu picture for the view at (x0, y0) built in this process from the same tiles.
std::vector<uint16_t> expectedmenu(int width, int height, int x0, int y0, const char *const labels[9])
{
    xtiles = 4;
    ytiles = 3;
    xtilesize = ytilesize = 256;
    ScreenWidth = xvpsize = width;
    ScreenHeight = yvpsize = height;
    xvp = x0;
    yvp = y0;
    for (int r = 0; r < ytiles; r++) {
        for (int c = 0; c < xtiles; c++) {
            gdImagePtr t = gdImageCreateTrueColor(256, 256);
            gdImageFilledRectangle(t, 0, 0, 255, 255, (int)tilecolour(c, r));
            tile[r * xtiles + c + 1] = t;
        }
    }
    gdImagePtr im = nullptr;
    read_display(&im);
    fade_display(&im);
    menuebuttons(&im, labels[0], labels[1], labels[2], labels[3], labels[4], labels[5], labels[6],
                 labels[7], labels[8], 0);
    std::vector<uint16_t> pixels((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[(size_t)y * width + x] = rgb565((uint32_t)im->tpixels[y][x]);
    gdImageDestroy(im);
    freetiles();
    return pixels;
}

const char *const mainlabels[9] = {"Zoom out", "Geo-Coords", "Zoom in", "GPS-Pos", "Exit Menue",
                                   "Calibrate", "Scrollspeed", "Debug on/off", "Exit KARVO"};
const char *const scrolllabels[9] = {"5 Pixel", "10 Pixel", "20 Pixel", "30 Pixel", "Exit",
                                     "50 Pixel", "100 Pixel", "500 Pixel", "1000 Pixel"};

int countdiffering(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n + (int)(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Debug stays off here: with it on, the tile loader draws its annotation into the tiles.
TEST(Menus, ShowTheFadedViewUnderTheirNineButtons)
{
    struct Case {
        int width, height;
        bool scrollmenu;
    } cases[] = {{480, 272, false}, {320, 240, false}, {480, 272, true}}; // Giant, Large font
    for (const Case &c : cases) {
        MapDir map("menuframe");
        std::string w = std::to_string(c.width), h = std::to_string(c.height);
        makemap(map, {{"screenwidth", w}, {"screenheight", h}});
        Viewer v(map, {"config.txt"}, w + "x" + h);
        // Without a position file the view starts at (0, 0); one step right and one down
        // leave it at (20, 20), across the tile borders at 256.
        ASSERT_GT(v.passinfoscreen(), 0) << v.err();
        for (auto [x, y] : {std::make_pair(c.width - 10, c.height / 2), std::make_pair(c.width / 2, c.height - 10)}) {
            ASSERT_GT(v.tap(x, y), 0);
            ASSERT_GT(v.waitframe(), 0);
        }
        int menu = menufrommap(v);
        ASSERT_GT(menu, 0) << v.err();
        if (c.scrollmenu) {
            ASSERT_EQ(tapbutton(v, SCROLLSPEED), menu + 1);
            ASSERT_EQ(v.waitframe(), menu + 2);
        }
        int shown = c.scrollmenu ? menu + 2 : menu;
        auto expected = expectedmenu(c.width, c.height, 20, 20, c.scrollmenu ? scrolllabels : mainlabels);
        EXPECT_EQ(countdiffering(v.frame(shown), expected), 0)
            << c.width << "x" << c.height << (c.scrollmenu ? " scroll speed menu" : " main menu");
    }
}

TEST(MainMenu, ZoomButtonsSaveTheCentrePositionAndEndWithTheirStatus)
{
    struct Case {
        int button, status;
        bool marked;
    } cases[] = {{ZOOMIN, 2, true}, {ZOOMOUT, 3, false}};
    for (const Case &c : cases) {
        MapDir map("zoom");
        makemap(map, {{"debug", "1"}});
        map.writefile("geopos.txt", "49.6 10.4"); // centre on map pixel (400, 400)
        Viewer v(map);
        ASSERT_GT(v.passinfoscreen(), 0) << v.err();
        ASSERT_GT(v.tap(rightedge[0], rightedge[1]), 0); // one step to the right
        ASSERT_GT(v.waitframe(), 0);
        int menu = menufrommap(v);
        ASSERT_GT(menu, 0);
        v.touch(buttonat[c.button][0], buttonat[c.button][1]);
        if (c.marked) {
            ASSERT_EQ(v.waitframe(), menu + 1);
            EXPECT_TRUE(showsmark(v, menu + 1, buttonat[c.button][0], buttonat[c.button][1]));
        }
        EXPECT_EQ(v.waitexit(), c.status) << v.err();
        EXPECT_EQ(v.waitframe(1), -1) << "a flush after button " << c.button;
        // The centre of the scrolled view, not the touch.
        auto seen = viewports(v.err());
        ASSERT_EQ(seen.size(), 2u) << v.err();
        EXPECT_EQ(seen[1].first - seen[0].first, 20);
        auto [x0, y0] = seen[1];
        double lat = 0, lon = 0;
        ASSERT_EQ(sscanf(map.readfile("geopos.txt").c_str(), "%lf %lf", &lat, &lon), 2);
        EXPECT_NEAR(lat, 50.0 - (y0 + 136) * 0.001, 1e-6);
        EXPECT_NEAR(lon, 10.0 + (x0 + 240) * 0.001, 1e-6);
    }
}

TEST(MainMenu, ExitKarvoEndsNormallyWhenQueltWasNotStopped)
{
    MapDir map("exit");
    makemap(map);
    Viewer v(map);
    int menu = openmenu(v);
    ASSERT_GT(menu, 0) << v.err();
    ASSERT_EQ(tapbutton(v, EXITKARVO), menu + 1);
    EXPECT_TRUE(showsmark(v, menu + 1, buttonat[EXITKARVO][0], buttonat[EXITKARVO][1]));
    EXPECT_EQ(v.waitexit(), 0);
    std::string err = v.err();
    ASSERT_GE(err.size(), 12u);
    EXPECT_EQ(err.substr(err.size() - 12), "\nnormal exit");
}

// Stand-ins for /bin/sync, /sbin/reboot and killall in a private mount namespace record
// their calls; the real commands are never reachable from the viewer.
TEST(MainMenu, ExitKarvoAfterQueltWasStoppedSyncsRebootsAndCarriesOn)
{
    MapDir map("reboot");
    makemap(map, {{"killquelt", "1"}});
    std::string calls = map.path("calls.txt");
    for (const char *name : {"sync", "reboot", "killall"})
        map.writefile(std::string("standin-") + name,
                      std::string("#!/bin/sh\necho ") + name + " \"$@\" >> " + calls + "\n", true);
    map.writefile("watchdog.sh", "#!/bin/sh\necho watchdog >> " + calls + "\n", true);
    std::vector<std::string> prefix = bindprefix({{map.path("standin-sync"), "/bin/sync"},
                                                  {map.path("standin-reboot"), "/sbin/reboot"},
                                                  {map.path("standin-killall"), "/usr/bin/killall"}}),
                             probe = prefix;
    probe.insert(probe.end(), {"/bin/sync", "probe"});
    if (!succeeds(probe) || map.readfile("calls.txt") != "sync probe\n")
        GTEST_SKIP() << "no private mount namespace here (unshare -m with bind mounts refused); "
                        "the reboot path is not run without its stand-ins";
    unlink(calls.c_str());

    Viewer v(map, {"config.txt"}, "480x272", {}, prefix);
    int menu = openmenu(v);
    ASSERT_GT(menu, 0) << v.err();
    ASSERT_EQ(tapbutton(v, EXITKARVO), menu + 1);
    // The reboot returned: the menu closes as usual and the map view goes on.
    ASSERT_TRUE(v.waitfor(menu + 4)) << v.err();
    EXPECT_TRUE(ismappass(v, menu + 4));
    EXPECT_TRUE(v.running());
    EXPECT_NE(v.err().find("\nrebooting know\n"), std::string::npos) << v.err();
    EXPECT_EQ(v.err().find("normal exit"), std::string::npos);
    EXPECT_EQ(map.readfile("calls.txt"), "killall quelt\nwatchdog\nsync\nreboot\n");
}

TEST(MainMenu, DebugButtonTurnsTheDiagnosticLinesOnOrOff)
{
    struct Case {
        const char *debug;
        bool linesafter;
    } cases[] = {{"0", true}, {"1", false}, {"2", false}};
    for (const Case &c : cases) {
        MapDir map("debug");
        makemap(map, {{"debug", c.debug}});
        Viewer v(map);
        int menu = openmenu(v);
        ASSERT_GT(menu, 0) << v.err();
        size_t before = viewports(v.err()).size();
        EXPECT_EQ(before > 0, std::string(c.debug) != "0");
        ASSERT_EQ(tapbutton(v, DEBUGSWITCH), menu + 1);
        ASSERT_TRUE(v.waitfor(menu + 4)); // final flush, closing redraw, the next map pass
        EXPECT_TRUE(ismappass(v, menu + 4));
        EXPECT_EQ(viewports(v.err()).size() > before, c.linesafter) << "debug " << c.debug;
    }
}

TEST(MainMenu, ExitMenueClosesWithThePlainViewBeforeTheNextMapPass)
{
    MapDir map("close");
    makemap(map);
    Viewer v(map);
    int menu = openmenu(v);
    ASSERT_GT(menu, 0) << v.err();
    ASSERT_EQ(tapbutton(v, EXITMENUE), menu + 1);
    EXPECT_TRUE(showsmark(v, menu + 1, buttonat[EXITMENUE][0], buttonat[EXITMENUE][1]));
    ASSERT_TRUE(v.waitfor(menu + 4));
    // menu + 2 is the flush after the action; menu + 3 the plain snapshot: the map alone,
    // without the overview box and the centre mark.
    EXPECT_EQ(countdiffering(v.frame(menu + 2), v.frame(menu + 1)), 0);
    EXPECT_EQ(v.pixel(menu + 3, 479, 271), rgb565(tilecolour(1, 1)));
    EXPECT_EQ(v.pixel(menu + 3, 240, 136), rgb565(tilecolour(0, 0)));
    EXPECT_TRUE(ismappass(v, menu + 4));
    EXPECT_TRUE(v.running());
}

TEST(MainMenu, GpsPosCentresOnTheGpsPositionWithoutAClosingRedraw)
{
    MapDir map("gpspos");
    makemap(map, {{"debug", "1"}});
    // A plain file stands in for the GPS FIFO: every read finds the same sentence, at
    // 49.5 N 10.5 E, map pixel (500, 500).
    map.writefile("gps.fifo", "\n$GPRMC,120000,A,4930.0000,N,01030.0000,E,000.0,000.0,010120,,,A*00\n\n");
    Viewer v(map);
    int menu = openmenu(v);
    ASSERT_GT(menu, 0) << v.err();
    ASSERT_EQ(tapbutton(v, GPSPOS), menu + 1);
    ASSERT_EQ(v.waitframe(), menu + 2) << v.err();
    EXPECT_TRUE(ismappass(v, menu + 2));
    auto seen = viewports(v.err());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(500 - 240, 500 - 136));
}

TEST(MainMenu, PointerToolButtonsOpenTheirTools)
{
    struct Case {
        int button;
        uint16_t bar;
    } cases[] = {{CALIBRATE, 0xF800}, {GEOCOORDS, 0x001F}}; // red, blue
    for (const Case &c : cases) {
        MapDir map("tools");
        makemap(map);
        Viewer v(map);
        int menu = openmenu(v);
        ASSERT_GT(menu, 0) << v.err();
        ASSERT_EQ(tapbutton(v, c.button), menu + 1);
        ASSERT_EQ(v.waitframe(), menu + 2); // the tool shows the plain view
        ASSERT_EQ(v.tap(200, 150), menu + 3) << v.err();
        EXPECT_EQ(v.pixel(menu + 3, 0, 0), c.bar) << "button " << c.button;
        EXPECT_EQ(v.pixel(menu + 3, 200, 20), c.bar) << "button " << c.button;
    }
}

TEST(MainMenu, TouchesPendingAtOpeningNeverSelectAButton)
{
    MapDir map("pending");
    makemap(map);
    Viewer v(map);
    int first = v.passinfoscreen();
    ASSERT_GT(first, 0) << v.err();
    // Written while the opening touch's mark is shown, the zoom touch is pending when the
    // menu's pause begins, like the rest of the opening touch.
    v.hold(first + 1);
    ASSERT_EQ(v.tap(240, 136), first + 1);
    v.touch(buttonat[ZOOMIN][0], buttonat[ZOOMIN][1]);
    v.release(first + 1);
    int menu = v.waitframe();
    ASSERT_EQ(menu, first + 2);
    // Nothing happens until the next touch: the zoom touch was discarded.
    EXPECT_EQ(v.waitframe(0.6), -1);
    EXPECT_TRUE(v.running());
    ASSERT_EQ(tapbutton(v, EXITMENUE), menu + 1);
    ASSERT_TRUE(v.waitfor(menu + 4));
    EXPECT_TRUE(v.running());
}

// Unrecorded, closing the menu leaves out the plain view written before the next pass
// wherever that pass covers the whole screen. Once the viewer waits again, the screen must
// be the one a recorded run shows, and a viewport narrower than the screen still gets the
// plain view beside it.
TEST(MainMenu, ClosingLeavesTheScreenARecordedRunShows)
{
    struct Case {
        const char *name;
        int button;
        const char *xvpsize;
    } cases[] = {
        {"Exit Menue", EXITMENUE, "480"},
        {"Debug on/off", DEBUGSWITCH, "480"},
        {"Exit Menue, a narrower viewport", EXITMENUE, "400"},
    };
    for (const Case &c : cases) {
        std::string screens[2];
        for (int record = 0; record < 2; record++) {
            MapDir map("closing");
            makemap(map, {{"screenrecord", record ? "1" : "0"}, {"xvpsize", c.xvpsize}});
            Viewer v(map);
            ASSERT_GE(v.waitready(), 0) << c.name;
            v.touch(240, 136); // the information screen away
            ASSERT_GE(v.waitready(), 0) << c.name;
            v.touch(240, 136); // the menu
            ASSERT_GE(v.waitready(), 0) << c.name;
            v.touch(buttonat[c.button][0], buttonat[c.button][1]);
            ASSERT_GE(v.waitready(), 0) << c.name;
            screens[record] = map.readfile("fb.raw");
        }
        ASSERT_EQ(screens[0].size(), 480u * 272 * 2) << c.name;
        EXPECT_TRUE(screens[0] == screens[1]) << c.name;
    }
}

TEST(MainMenu, ATouchInAGapActsForTheZoneThatHoldsIt)
{
    // Between the centre button and "Debug on/off" (rows 172 to 180); the zone line runs
    // at row 176, which still belongs to the centre.
    struct Case {
        int x, y;
        bool debugafter;
    } cases[] = {{240, 178, true}, {240, 176, false}, {240, 174, false}};
    for (const Case &c : cases) {
        MapDir map("gap");
        makemap(map);
        Viewer v(map);
        int menu = openmenu(v);
        ASSERT_GT(menu, 0) << v.err();
        ASSERT_EQ(v.tap(c.x, c.y), menu + 1);
        ASSERT_TRUE(v.waitfor(menu + 4));
        EXPECT_EQ(viewports(v.err()).empty(), !c.debugafter) << c.x << "," << c.y;
    }
}

TEST(ScrollMenu, ChosenStepMovesTheNextEdgeTouch)
{
    struct Case {
        const char *name;
        int button, pending, step;
    } cases[] = {
        {"1000 Pixel", 9, 0, 1000},
        {"5 Pixel", 1, 0, 5},
        {"Exit", 5, 0, 20},
        // The rest of the touch on "Scrollspeed" is drained before the buttons show.
        {"Exit after a pending 1000 Pixel", 5, 9, 20},
    };
    for (const Case &c : cases) {
        MapDir map("scroll");
        makemap(map, {{"debug", "1"}, {"scrollstep", "20"}}, 8); // 2048 pixels wide
        Viewer v(map);
        int menu = openmenu(v);
        ASSERT_GT(menu, 0) << v.err();
        v.hold(menu + 1);
        ASSERT_EQ(tapbutton(v, SCROLLSPEED), menu + 1);
        if (c.pending) // before the scroll speed menu's pause and drain
            v.touch(buttonat[c.pending][0], buttonat[c.pending][1]);
        v.release(menu + 1);
        ASSERT_EQ(v.waitframe(), menu + 2) << c.name; // the scroll speed menu
        ASSERT_EQ(tapbutton(v, c.button), menu + 3);
        EXPECT_TRUE(showsmark(v, menu + 3, buttonat[c.button][0], buttonat[c.button][1])) << c.name;
        // The main menu's picture again, its final flush, its closing redraw, a map pass.
        ASSERT_TRUE(v.waitfor(menu + 7)) << c.name;
        EXPECT_TRUE(ismappass(v, menu + 7));
        ASSERT_EQ(v.waitready(), menu + 7) << c.name; // the closing pause and drain
        ASSERT_EQ(v.tap(rightedge[0], rightedge[1]), menu + 8);
        ASSERT_EQ(v.waitframe(), menu + 9);
        auto seen = viewports(v.err());
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back().first - seen[seen.size() - 2].first, c.step) << c.name;
        EXPECT_EQ(seen.back().second, seen[seen.size() - 2].second) << c.name;
    }
}

TEST(ScrollMenu, BackInTheMainMenuALastDrainedTouchInTheCentreIsMarked)
{
    for (bool touched : {true, false}) {
        MapDir map("drained");
        makemap(map);
        Viewer v(map);
        int menu = openmenu(v);
        ASSERT_GT(menu, 0) << v.err();
        ASSERT_EQ(tapbutton(v, SCROLLSPEED), menu + 1);
        ASSERT_EQ(v.waitframe(), menu + 2);
        v.hold(menu + 4);
        ASSERT_EQ(tapbutton(v, 5), menu + 3); // "Exit" of the scroll speed menu
        // The main menu's picture again; a touch written while it is held arrives before
        // the pause and the main menu's drain.
        ASSERT_EQ(v.waitframe(), menu + 4);
        if (touched)
            v.touch(240, 136);
        v.release(menu + 4);
        ASSERT_EQ(v.waitframe(), menu + 5);
        std::vector<uint16_t> before = v.frame(menu + 4), after = v.frame(menu + 5);
        if (touched) {
            EXPECT_TRUE(showsmark(v, menu + 5, 240, 136));
            EXPECT_GT(countdiffering(before, after), 0);
        } else {
            EXPECT_EQ(countdiffering(before, after), 0);
        }
    }
}

} // namespace
