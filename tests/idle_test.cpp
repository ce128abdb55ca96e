// A battery device: while the viewer waits for a finger it must sleep. In each screen that
// waits for a touch, and on touch devices that read as ready but never deliver, the real
// viewer, run headless, may use at most 1 % of a core over 10 s of idle, read from its own
// line in /proc. A resource check, not a timing test: a viewer that polls without sleeping
// uses the whole 10 s.
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
bool openmenu(Viewer &v) { return v.tap(240, 136) > 0 && v.waitready() > 0; }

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

// CPU seconds the waiting viewer uses in idleseconds, -1 when they cannot be read.
double idlecpu(Viewer &v, const char *name)
{
    // The screens' own pauses (a menu's 250 ms after its frame) are over once the viewer
    // waits; a moment more lets the screenshot script return and the work done while waiting
    // (the tiles and the menu's picture of a few small tiles) end.
    usleep(300000);
    long long before = cputicks(v.pid);
    sleep(idleseconds);
    long long after = cputicks(v.pid);
    if (before < 0 || after < 0 || !v.running())
        return -1;
    double cpuseconds = (double)(after - before) / (double)sysconf(_SC_CLK_TCK);
    printf("%s: %.2f s of CPU in %d s of idle\n", name, cpuseconds, idleseconds);
    return cpuseconds;
}

class Idle : public testing::TestWithParam<WaitingScreen> {};

TEST_P(Idle, WaitingForATouchCostsAtMostOnePercentOfACore)
{
    MapDir map(std::string("idle-") + GetParam().name);
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    Viewer v(map);
    ASSERT_TRUE(GetParam().reach(v)) << v.err();
    double cpuseconds = idlecpu(v, GetParam().name);
    EXPECT_LE(cpuseconds, 0.01 * idleseconds);
    EXPECT_EQ(v.waitframe(0.1), -1) << "the screen did not wait";
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingScreen, Idle, testing::ValuesIn(screens),
                         [](const testing::TestParamInfo<WaitingScreen> &screen) { return screen.param.name; });

// --- Touch devices that never deliver -------------------------------------------------

// A touch device at KARVO_TSDEV that reads as ready and gives only the end of the file or
// an error, at once or once it is broken (after the viewer opened it). Devices that can still deliver
// take a record afterwards, which must end the information screen.
struct BrokenDevice {
    std::string path;                   // KARVO_TSDEV
    std::vector<std::string> prefix;    // what the viewer starts behind
    std::function<void()> breakit;      // once the viewer waits
    std::function<bool(int x, int y)> deliver; // nullptr for a device that never can again
};

struct BrokenCase {
    const char *name;
    // Makes the device in dir; an empty why, or why it cannot be had here.
    std::function<std::string(const std::string &dir, BrokenDevice *)> make;
};

bool writerecord(int fd, int x, int y)
{
    const int16_t record[4] = {1, (int16_t)x, (int16_t)y, 0};
    return write(fd, record, sizeof record) == (ssize_t)sizeof record;
}

// One writer that comes, writes a record and goes.
bool recordandgo(const std::string &path, int flags, int x, int y)
{
    int fd = open(path.c_str(), flags);
    bool written = fd >= 0 && writerecord(fd, x, y);
    if (fd >= 0)
        close(fd);
    return written;
}

std::string regularfile(const std::string &dir, BrokenDevice *d)
{
    d->path = dir + "/ts";
    if (!writetext(d->path, ""))
        return "cannot write " + d->path;
    d->deliver = [d](int x, int y) { return recordandgo(d->path, O_WRONLY | O_APPEND, x, y); };
    return "";
}

std::string devnull(const std::string &, BrokenDevice *d)
{
    d->path = "/dev/null";
    return "";
}

// Opened for reading only; every read fails (EISDIR).
std::string directory(const std::string &dir, BrokenDevice *d)
{
    d->path = dir;
    return "";
}

// A FIFO the viewer can only read: when its writer leaves, poll reports a hang-up and
// every read the end of the file until the next writer comes.
std::string abandonedfifo(const std::string &dir, BrokenDevice *d)
{
    d->path = dir + "/ts.fifo";
    if (mkfifo(d->path.c_str(), 0600) != 0)
        return "cannot make a FIFO in " + dir;
    if (std::string why = readonlyforviewer(d->path, &d->prefix); !why.empty())
        return why;
    d->breakit = [d] {
        chmod(d->path.c_str(), 0666);
        close(open(d->path.c_str(), O_WRONLY | O_NONBLOCK));
    };
    d->deliver = [d](int x, int y) { return recordandgo(d->path, O_WRONLY | O_NONBLOCK, x, y); };
    return "";
}

// A pseudo-terminal whose master closes: every read of its other end fails (EIO).
std::string hungpty(const std::string &, BrokenDevice *d)
{
    // Not inherited by the viewer, which would keep it open.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
        if (master >= 0)
            close(master);
        return "no pseudo-terminal here";
    }
    d->path = ptsname(master);
    d->breakit = [master] { close(master); };
    return "";
}

void PrintTo(const BrokenCase &c, std::ostream *out) { *out << c.name; }

const BrokenCase brokendevices[] = {
    {"RegularFile", regularfile},
    {"DevNull", devnull},
    {"Directory", directory},
    {"FifoWhoseWriterLeft", abandonedfifo},
    {"PtyWhoseMasterClosed", hungpty},
};

class IdleOnABrokenTouchDevice : public testing::TestWithParam<BrokenCase> {};

TEST_P(IdleOnABrokenTouchDevice, WaitingCostsAtMostOnePercentOfACoreAndRecordsStillCome)
{
    TempDir dir(std::string("idle-ts-") + GetParam().name);
    BrokenDevice device;
    if (std::string why = GetParam().make(dir.path, &device); !why.empty())
        GTEST_SKIP() << why;
    MapDir map(std::string("idle-ts-") + GetParam().name);
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    Viewer v(map, {"config.txt"}, "480x272", {"KARVO_TSDEV=" + device.path}, device.prefix);
    ASSERT_TRUE(v.waitfor(3)) << v.err(); // the information screen
    if (device.breakit)
        device.breakit();
    double cpuseconds = idlecpu(v, GetParam().name);
    ASSERT_GE(cpuseconds, 0) << v.err();
    EXPECT_LE(cpuseconds, 0.01 * idleseconds);
    EXPECT_EQ(v.waitframe(0.1), -1) << "the screen did not wait";
    if (device.deliver) {
        ASSERT_TRUE(device.deliver(240, 136));
        EXPECT_TRUE(v.waitfor(4)) << "the record after the idle did not end the information screen";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBrokenDevice, IdleOnABrokenTouchDevice, testing::ValuesIn(brokendevices),
                         [](const testing::TestParamInfo<BrokenCase> &c) { return c.param.name; });

} // namespace
