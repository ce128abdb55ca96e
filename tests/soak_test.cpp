// Touches anywhere, also off the glass, in any order: the viewer must never fail. Run
// under the sanitizers, any write outside a buffer ends the viewer with an error status.
#include "harness.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace {

// A small map with a broken and a missing tile, and a GPS "FIFO" that answers at once.
void makesoakmap(const MapDir &map, const std::string &width, const std::string &height)
{
    map.writeconfig({{"xtiles", "3"}, {"ytiles", "2"}, {"screenwidth", width}, {"screenheight", height},
                     {"gpsfifo", map.path("gps.txt")}});
    map.writegrid(10, 100, 200, 3, 2);
    map.writefile("10/102/201.png", "not a png at all");
    unlink(map.path("10/101/201.png").c_str());
    map.writefile("gps.txt", "xx\n$GPRMC,123519,A,4959.7000,N,01000.3000,E,022.4,084.4,230394,003.1,W*6A\r\n\n");
}

int soak(const std::string &mode, unsigned seed, int touches)
{
    int w = 0, h = 0;
    sscanf(mode.c_str(), "%dx%d", &w, &h);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> xs(-40, w + 40), ys(-40, h + 40), pens(0, 3);
    int done = 0;
    while (done < touches) {
        MapDir map("soak");
        makesoakmap(map, std::to_string(w), std::to_string(h));
        Viewer v(map, {"config.txt"}, mode);
        if (v.passinfoscreen() < 0) {
            ADD_FAILURE() << "no map view: " << v.err();
            return -1;
        }
        for (; done < touches && v.running(); done++) {
            v.touch(xs(random), ys(random), pens(random) == 0 ? 0 : 1);
            v.waitframe(0.3);
        }
        int status = v.running() ? 0 : v.waitexit();
        // Leaving is allowed only as the menu leaves: exit, zoom in, zoom out.
        if (status != 0 && status != 2 && status != 3) {
            ADD_FAILURE() << "status " << status << ": " << v.err();
            return status;
        }
        EXPECT_EQ(v.err().find("runtime error"), std::string::npos) << v.err();
    }
    return 0;
}

TEST(Soak, RandomTouchesNeverBreakTheViewerOnTheDeviceScreen) { EXPECT_EQ(soak("480x272", 1, 150), 0); }

TEST(Soak, RandomTouchesNeverBreakTheViewerOnASmallScreen) { EXPECT_EQ(soak("320x240", 7, 150), 0); }

} // namespace
