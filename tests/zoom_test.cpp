// Zooming through the launcher: the viewer saves the screen centre's position and leaves,
// the launcher starts it on the neighbouring level, and the same place is in the middle.
#include "harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Touch positions of the menu's buttons on a 480 × 272 screen (margin 15).
const int centre[2] = {240, 136};
const int zoomin[2] = {400, 50};
const int zoomout[2] = {60, 50};

// Two levels of one web-map tile tree, configured by karvo-mapconfig as on a device,
// recording every frame and printing the view lines.
void writetwolevels(const MapDir &map)
{
    map.writegrid(10, 548, 335, 4, 3);
    map.writegrid(11, 1096, 670, 8, 6);
    Result r = run({"karvo-mapconfig", map.dir, "--gpsfifo", map.path("gps.fifo")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *name : {"config-10.txt", "config-11.txt"}) {
        std::string text = map.readfile(name);
        for (auto [from, to] : {std::make_pair("screenrecord=0", "screenrecord=1"),
                                std::make_pair("debug=0", "debug=1")}) {
            size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << name;
            text.replace(at, strlen(from), to);
        }
        map.writefile(name, text);
    }
}

// Opens the menu by a centre touch and touches one of its buttons.
void choose(Viewer &v, const int button[2])
{
    ASSERT_GT(v.tap(centre[0], centre[1]), 0); // the mark
    ASSERT_GT(v.waitready(), 0);               // the menu, then its pause
    v.touch(button[0], button[1]);
}

TEST(Zoom, TheSamePlaceStaysInTheMiddleAcrossLevels)
{
    MapDir map("zoom");
    writetwolevels(map);
    Viewer v(map, {map.dir, "10"}, "480x272", {}, {}, "karvo-launch");
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    ASSERT_GT(v.tap(470, 136), 0); // scroll right once, off the start position
    ASSERT_GT(v.waitframe(), 0);

    choose(v, zoomin);
    ASSERT_GT(v.passrestart(), 0) << v.err();
    choose(v, zoomout);
    ASSERT_GT(v.passrestart(), 0) << v.err();

    auto seen = viewports(v.err());
    ASSERT_EQ(seen.size(), 4u) << v.err();
    auto middle = [](std::pair<int, int> view) { return std::make_pair(view.first + 240, view.second + 136); };
    auto coarse = middle(seen[1]), fine = middle(seen[2]), back = middle(seen[3]);
    // One level finer doubles every map pixel; the calibration of each level is good to
    // a fraction of a pixel and the way back truncates.
    EXPECT_NEAR(fine.first, 2 * coarse.first, 2);
    EXPECT_NEAR(fine.second, 2 * coarse.second, 2);
    EXPECT_NEAR(back.first, coarse.first, 1);
    EXPECT_NEAR(back.second, coarse.second, 1);
    EXPECT_NE(v.err().find("config-11.txt"), std::string::npos);
    EXPECT_TRUE(v.running()); // the launcher goes on with the restarted viewer
}

} // namespace
