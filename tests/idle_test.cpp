// A battery device: while the viewer waits for a finger it must sleep. In each screen that
// waits for a touch the real viewer, run headless, may use at most 1 % of a core over 10 s
// of idle, read from its own line in /proc. A resource check, not a timing test: a viewer
// that polls without sleeping uses the whole 10 s.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const int idleseconds = 10;

// Button centres of the 480 × 272 main menu, and the pointer tools' exit corner.
const int geocoordsbutton[2] = {240, 48};
const int calibratebutton[2] = {396, 136};
const int scrollspeedbutton[2] = {84, 224};
const int exitcorner[2] = {470, 20};

// User plus system time of the process in clock ticks, -1 when it cannot be read.
long long cputicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The command name may hold blanks; the fields after it are plain numbers.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int i = 3; fields >> field; i++) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// From the map view into the main menu: the cross, then the menu's frame.
bool openmenu(Viewer &v) { return v.tap(240, 136) > 0 && v.waitframe() > 0; }

// From the main menu into a screen that waits: the touch mark, then the screen's frame.
bool choose(Viewer &v, const int button[2]) { return v.tap(button[0], button[1]) > 0 && v.waitframe() > 0; }

struct WaitingScreen {
    const char *name;
    std::function<bool(Viewer &)> reach; // true once the viewer waits in that screen
};

const WaitingScreen screens[] = {
    {"InformationScreen", [](Viewer &v) { return v.waitfor(3); }},
    {"MapView", [](Viewer &v) { return v.passinfoscreen() > 0; }},
    {"MainMenu", [](Viewer &v) { return v.passinfoscreen() > 0 && openmenu(v); }},
    {"ScrollSpeedMenu",
     [](Viewer &v) { return v.passinfoscreen() > 0 && openmenu(v) && choose(v, scrollspeedbutton); }},
    {"Calibrate", [](Viewer &v) { return v.passinfoscreen() > 0 && openmenu(v) && choose(v, calibratebutton); }},
    {"GeoCoords", [](Viewer &v) { return v.passinfoscreen() > 0 && openmenu(v) && choose(v, geocoordsbutton); }},
    // The leaving touch's frame stays until one more touch.
    {"GeoCoordsLastPoint",
     [](Viewer &v) {
         return v.passinfoscreen() > 0 && openmenu(v) && choose(v, geocoordsbutton) &&
                v.tap(exitcorner[0], exitcorner[1]) > 0;
     }},
};

class Idle : public testing::TestWithParam<WaitingScreen> {};

TEST_P(Idle, WaitingForATouchCostsAtMostOnePercentOfACore)
{
    MapDir map(std::string("idle-") + GetParam().name);
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    Viewer v(map);
    ASSERT_TRUE(GetParam().reach(v)) << v.err();
    // The screen's own pauses (the menus wait 250 ms before their frame) are over once the
    // frame is reported; a moment more lets the screenshot script return.
    usleep(300000);
    long long before = cputicks(v.pid);
    sleep(idleseconds);
    long long after = cputicks(v.pid);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    ASSERT_TRUE(v.running());
    double cpuseconds = (double)(after - before) / (double)sysconf(_SC_CLK_TCK);
    printf("%s: %.2f s of CPU in %d s of idle\n", GetParam().name, cpuseconds, idleseconds);
    EXPECT_LE(cpuseconds, 0.01 * idleseconds);
    EXPECT_EQ(v.waitframe(0.1), -1) << "the screen did not wait";
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingScreen, Idle, testing::ValuesIn(screens),
                         [](const testing::TestParamInfo<WaitingScreen> &screen) { return screen.param.name; });

} // namespace
