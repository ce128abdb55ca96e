// The map view end to end: the real viewer headless in a generated map directory.
#include "device/fbrender.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// Touch positions inside each zone of a 480 × 272 screen with margin 33
// (grid lines at x 82 and 398, y 47 and 225).
const int zonepoint[9][2] = {{240, 136}, {470, 10}, {470, 136}, {470, 260}, {240, 260},
                             {10, 260},  {10, 136}, {10, 10},   {240, 10}};
const int zonemove[9][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};

// The position file puts the screen centre on map pixel (cx, cy) with the default
// calibration (50.0 N 10.0 E at pixel 0,0; 0.001 degree per pixel).
void centreon(const MapDir &map, double lat, double lon)
{
    char text[64];
    snprintf(text, sizeof text, "%f %f", lat, lon);
    map.writefile("geopos.txt", text);
}

TEST(MapView, EachEdgeZoneScrollsOneStepTowardsItsEdge)
{
    MapDir map("zones");
    map.writeconfig({{"xtiles", "8"}, {"ytiles", "6"}, {"debug", "1"}, {"scrollstep", "30"}});
    map.writegrid(10, 100, 200, 8, 6);
    centreon(map, 49.2, 11.0); // well inside the map
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    for (int zone = 1; zone <= 8; zone++) {
        ASSERT_GT(v.tap(zonepoint[zone][0], zonepoint[zone][1]), 0); // the cross
        ASSERT_GT(v.waitframe(), 0);                                 // the next pass
    }
    auto seen = viewports(v.err());
    ASSERT_EQ(seen.size(), 9u) << v.err() << v.out();
    for (int zone = 1; zone <= 8; zone++) {
        EXPECT_EQ(seen[zone].first - seen[zone - 1].first, 30 * zonemove[zone][0]) << "zone " << zone;
        EXPECT_EQ(seen[zone].second - seen[zone - 1].second, 30 * zonemove[zone][1]) << "zone " << zone;
    }
    // The last pass shows the map from its origin: the top-left pixel's tile colour.
    auto [x, y] = seen.back();
    EXPECT_EQ(v.pixel(v.lastframe(), 0, 0), rgb565(tilecolour(x / 256, y / 256)));
    EXPECT_EQ(v.pixel(v.lastframe(), 300, 200), rgb565(tilecolour((x + 300) / 256, (y + 200) / 256)));
}

TEST(MapView, ViewIsClampedToTheMapAndTheLowerBoundsWin)
{
    MapDir map("clamp");
    // A map 1000 pixels wide on a 320-pixel screen; a step of 900 overshoots the right edge.
    map.writeconfig({{"xtiles", "4"}, {"ytiles", "1"}, {"xtilesize", "250"}, {"ytilesize", "100"},
                     {"screenwidth", "320"}, {"screenheight", "240"}, {"yvpsize", "100"},
                     {"scrollstep", "900"}, {"debug", "1"}, {"showsz", "0"}});
    Viewer v(map, {"config.txt"}, "320x240");
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    ASSERT_GT(v.tap(315, 50), 0); // right edge
    ASSERT_GT(v.waitframe(), 0);
    ASSERT_GT(v.tap(315, 50), 0); // again: already at the edge
    ASSERT_GT(v.waitframe(), 0);
    ASSERT_GT(v.tap(5, 50), 0);   // left by 900 from 680: below 0
    ASSERT_GT(v.waitframe(), 0);
    auto seen = viewports(v.err());
    ASSERT_EQ(seen.size(), 4u) << v.err();
    EXPECT_EQ(seen[0], std::make_pair(0, 0));
    EXPECT_EQ(seen[1], std::make_pair(680, 0));
    EXPECT_EQ(seen[2], std::make_pair(680, 0));
    EXPECT_EQ(seen[3], std::make_pair(0, 0));
}

TEST(MapView, MapSmallerThanTheViewportIsShownWithNeutralSurroundings)
{
    MapDir map("small");
    map.writeconfig({{"xtiles", "1"}, {"ytiles", "1"}, {"xtilesize", "200"}, {"ytilesize", "100"},
                     {"debug", "1"}, {"showsz", "0"}});
    map.writetile(10, 100, 200, 200, 100, false, [](int, int) { return 0x3366CCu; });
    centreon(map, 49.0, 12.0); // far outside: the lower bounds win
    Viewer v(map);
    int first = v.passinfoscreen();
    ASSERT_GT(first, 0) << v.err();
    EXPECT_EQ(viewports(v.err()).at(0), std::make_pair(0, 0));
    EXPECT_EQ(v.pixel(first, 10, 10), rgb565(0x3366CC));
    EXPECT_EQ(v.pixel(first, 199, 99), rgb565(0x3366CC));
    EXPECT_EQ(v.pixel(first, 200, 10), rgb565(0x808080));
    EXPECT_EQ(v.pixel(first, 10, 100), rgb565(0x808080));
    EXPECT_EQ(v.pixel(first, 470, 260), rgb565(0x808080));
}

TEST(MapView, FrameShowsPaletteTrueColourMissingAndBrokenTiles)
{
    MapDir map("tiles");
    map.writeconfig({{"xtiles", "2"}, {"ytiles", "2"}, {"showsz", "0"}});
    auto palette = [](int x, int y) { return (uint32_t)(((x / 8) % 4) * 0x400000 + ((y / 8) % 4) * 0x3000 + 0x20); };
    auto truecolour = [](int x, int y) { return (uint32_t)((x << 16) | (y << 8) | ((x ^ y) & 0xFF)); };
    map.writetile(10, 100, 200, 256, 256, true, palette);
    map.writetile(10, 101, 200, 256, 256, false, truecolour);
    map.writefile("10/101/201.png", "\x89PNG\r\n\x1a\n this is not a picture");
    Viewer v(map);
    int n = v.passinfoscreen();
    ASSERT_GT(n, 0) << v.err();
    std::vector<uint16_t> frame = v.frame(n);
    int wrong = 0;
    for (int y = 0; y < 272; y++)
        for (int x = 0; x < 480; x++) {
            if (x == 239 || y == 135) // the centre mark at 1-based (240, 136)
                continue;
            uint32_t want = y >= 256 ? 0x5A5A5A : x < 256 ? palette(x, y) : truecolour(x - 256, y);
            wrong += frame[y * 480 + x] != rgb565(want);
        }
    EXPECT_EQ(wrong, 0);
    // The centre mark: a black cross of single-pixel arms, 8 pixels each way.
    EXPECT_EQ(frame[135 * 480 + 239], 0);
    EXPECT_EQ(frame[127 * 480 + 239], 0); // arms from 1-based row 128 to 144
    EXPECT_EQ(frame[143 * 480 + 239], 0);
    EXPECT_NE(frame[144 * 480 + 239], 0);
    EXPECT_EQ(frame[135 * 480 + 231], 0);
    EXPECT_NE(frame[135 * 480 + 230], 0);
}

TEST(MapView, OverviewBoxMarksTheCentreTile)
{
    MapDir map("overview");
    map.writeconfig({{"xtiles", "4"}, {"ytiles", "3"}});
    map.writegrid(10, 100, 200, 4, 3);
    Viewer v(map);
    int n = v.passinfoscreen();
    ASSERT_GT(n, 0);
    // 4 × 3 tiles: a box of 80 × 60 in the corner; the centre (240, 136) is tile 0, 0,
    // whose marker centre is the box's top-left pixel.
    const int left = 480 - 80, top = 272 - 60;
    EXPECT_EQ(v.pixel(n, left + 1, top + 5), 0xFFD9);  // fill
    EXPECT_EQ(v.pixel(n, 479, top + 30), 0xAD55);      // frame
    EXPECT_EQ(v.pixel(n, left + 40, 271), 0xAD55);
    EXPECT_EQ(v.pixel(n, left, top), 0xA145);          // marker centre
    EXPECT_EQ(v.pixel(n, left + 1, top + 1), 0x632C);  // inner pixel
    EXPECT_EQ(v.pixel(n, left + 2, top + 2), 0x0000);  // tip
    EXPECT_EQ(v.pixel(n, left - 1, top + 10), rgb565(tilecolour(1, 0))); // outside the box: the map
}

TEST(MapView, DebugLevelsGateTheDiagnostics)
{
    for (int level : {0, 1, 2}) {
        MapDir map("debug" + std::to_string(level));
        map.writeconfig({{"debug", std::to_string(level)}});
        map.writegrid(10, 100, 200, 4, 3);
        Viewer v(map);
        int n = v.passinfoscreen();
        ASSERT_GT(n, 0) << level;
        ASSERT_GT(v.tap(470, 136), 0);
        ASSERT_GT(v.waitframe(), 0);
        std::string err = v.err(), out = v.out();
        bool lines = level != 0;
        EXPECT_EQ(err.find("xvp/yvp: 0/0\ncached: 0\n") != std::string::npos, lines) << level << err;
        EXPECT_EQ(err.find("xvp/yvp: 20/0\ncached: ") != std::string::npos, lines) << level;
        EXPECT_EQ(out.find("\nLoad tile 1\n") != std::string::npos, lines) << level;
        EXPECT_EQ(out.find("load ./10/100/200.png\n") != std::string::npos, lines) << level;
        // The overlay: black text on white at (10, 10) and (10, 35); its cells' eighth rows
        // are white.
        bool overlay = level == 2;
        EXPECT_EQ(v.pixel(n, 10, 17) == 0xFFFF && v.pixel(n, 10, 42) == 0xFFFF, overlay) << level;
    }
}

TEST(MapView, TouchesQueuedWhileAPassIsBuiltAreDropped)
{
    MapDir map("drop");
    map.writeconfig({{"debug", "1"}, {"xtiles", "8"}});
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0);
    int crossframe = v.lastframe() + 1;
    v.hold(crossframe);
    ASSERT_EQ(v.tap(470, 136), crossframe);
    // The viewer is held after showing the cross; these arrive before the next pass.
    v.touch(470, 136, 1);
    v.touch(470, 136, 0);
    v.release(crossframe);
    ASSERT_GT(v.waitframe(), 0);
    EXPECT_EQ(v.waitframe(1.0), -1); // nothing left to act on
    ASSERT_GT(v.tap(470, 136), 0);
    ASSERT_GT(v.waitframe(), 0);
    auto seen = viewports(v.err());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].first, 20);
    EXPECT_EQ(seen[2].first, 40);
}

TEST(MapView, StoppingQueltRunsItsCommandsOnlyWhenSetTo1)
{
    for (const char *value : {"1", "0", "2"}) {
        MapDir map(std::string("quelt") + value);
        map.writeconfig({{"killquelt", value}});
        // Stand-ins found first on PATH and in the map directory; never the real ones.
        map.writefile("bin/killall", "#!/bin/sh\necho \"killall $*\" >> commands.log\nexit 1\n", true);
        map.writefile("watchdog.sh", "#!/bin/sh\necho watchdog >> commands.log\n", true);
        const char *path = getenv("PATH");
        Viewer v(map, {"config.txt"}, "480x272", {"PATH=" + map.path("bin") + ":" + (path ? path : "/bin")});
        ASSERT_TRUE(v.waitfor(3)) << v.err();
        if (std::string(value) == "1") {
            for (int i = 0; i < 100 && map.readfile("commands.log").find("watchdog") == std::string::npos; i++)
                usleep(20000);
            EXPECT_EQ(map.readfile("commands.log"), "killall quelt\nwatchdog\n");
            // Written without a line end: the next message follows on the same line.
            EXPECT_NE(v.err().find("Error while executing: killall quelt"), std::string::npos) << v.err();
        } else {
            EXPECT_FALSE(map.exists("commands.log")) << value;
            EXPECT_EQ(v.err().find("Error while executing"), std::string::npos) << value;
        }
    }
}

} // namespace

namespace {

TEST(MapView, HugeScrollStepsAndTreeNumbersStayInRange)
{
    MapDir map("huge");
    map.writeconfig({{"xtiles", "2"}, {"ytiles", "2"}, {"debug", "1"}, {"scrollstep", "-99999999999"},
                     {"toplefttile_x", "2147483647"}});
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    for (int x : {470, 470, 10, 10, 470}) {
        ASSERT_GT(v.tap(x, 136), 0) << v.err();
        ASSERT_GT(v.waitframe(), 0) << v.err();
    }
    // A step of minus "infinity": right-edge touches go left, left-edge touches right,
    // and every pass puts the view back on the map.
    for (auto [x, y] : viewports(v.err())) {
        EXPECT_TRUE(x == 0 || x == 512 - 480) << x;
        EXPECT_EQ(y, 0);
    }
    EXPECT_EQ(viewports(v.err()).back().first, 0);
    EXPECT_NE(v.out().find("load ./10/2147483648/200.png\n"), std::string::npos) << v.out();
}

} // namespace
