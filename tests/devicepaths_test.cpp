// The device paths a desktop never takes on its own: a touchscreen that refuses to be opened
// for writing, a framebuffer that fails after its first answers, the start that stops quelt,
// and a viewport larger than the configured screen. Devices that refuse are backends handed
// in by the test; the shell commands run against stand-ins in a private mount namespace.
#include "config/settings.h"
#include "device/fbrender.h"
#include "device/platform.h"
#include "device/touch.h"
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// What the touchscreen backend was asked.
struct TsCall {
    std::string what;
    long a, b;
};
std::vector<TsCall> tscalls;
bool refuseboth;
int realfd = -1;

int refusingopen(const char *, int flags)
{
    tscalls.push_back({"open", flags, 0});
    if ((flags & O_ACCMODE) == O_RDWR || refuseboth)
        return -1;
    return realfd;
}

int recordingrequest(int fd, unsigned long request, unsigned long arg)
{
    tscalls.push_back({"request " + std::to_string(fd), (long)request, (long)arg});
    return -1;
}

TEST(Touchscreen, ADeviceThatRefusesWritingIsOpenedForReadingAndGetsItsRequest)
{
    Platform p = headlessplatform;
    p.tsopen = refusingopen;
    p.tsrequest = recordingrequest;
    useplatform(&p);
    realfd = open("/dev/null", O_RDONLY);
    ASSERT_GE(realfd, 0);
    struct Case {
        bool refuseboth;
        std::string out;
        int fd;
    } cases[] = {
        {false, "", realfd},
        {true, "vandro_touchscreen: Kon niet geopend worden '/dev/ts'.\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refuseboth ? "both opens refused" : "only O_RDWR refused");
        tscalls.clear();
        refuseboth = c.refuseboth;
        CaptureStdout();
        TsScreen_Init();
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(tsfd, c.fd);
        ASSERT_EQ(tscalls.size(), 3u);
        EXPECT_EQ(tscalls[0].what, "open");
        EXPECT_EQ(tscalls[0].a, O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_EQ(tscalls[0].a, 0x902);
        EXPECT_EQ(tscalls[1].what, "open");
        EXPECT_EQ(tscalls[1].a, 0x900);
        // The request goes out whatever the opens gave; after a failed open it fails.
        EXPECT_EQ(tscalls[2].what, "request " + std::to_string(c.fd));
        EXPECT_EQ(tscalls[2].a, 0x660F);
        EXPECT_EQ(tscalls[2].b, 0);
        int x = -5, y = -5, pen = -5;
        EXPECT_EQ(TsScreen_pen(&x, &y, &pen), 0);
        EXPECT_EQ(x, -5);
    }
    tsfd = -1;
    close(realfd);
    useplatform(nullptr);
}

int failinggetvar(int, struct fb_var_screeninfo *) { return -1; }
void *failingmap(int, size_t) { return MAP_FAILED; }

struct Opened {
    std::string out, err;
    int status; // 99 when the framebuffer was opened
};

// FbRender_Open in a child process with the given backend: its standard output and error
// and its status. A fork of this test itself, not a program: the backend handed in is this
// process's code, and every failure ends the process it runs in.
Opened openinchild(const Platform &p)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {"no pipe", "", -1};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        useplatform(&p);
        FbRender_Open();
        fflush(stdout);
        _exit(99);
    }
    close(out[1]);
    close(err[1]);
    Opened o;
    o.out = readall(out[0]); // a few lines: neither pipe fills while the other is read
    o.err = readall(err[0]);
    close(out[0]);
    close(err[0]);
    o.status = waitchild(pid, 1e9);
    return o;
}

TEST(Framebuffer, VariableInformationAndMappingFailuresEndWithTheirStatus)
{
    TempDir dir("fbfile");
    ASSERT_TRUE(writetext(dir / "fb", ""));
    setenv("KARVO_FBDEV", (dir / "fb").c_str(), 1);
    setenv("KARVO_FB_MODE", "320x240", 1);
    Platform novar = headlessplatform, nomap = headlessplatform;
    novar.fbgetvar = failinggetvar;
    nomap.fbmap = failingmap;
    struct Case {
        const Platform *p;
        std::string out;
        int status;
    } cases[] = {
        {&novar, "Fout bij het lezen van de variabele informatie.\n", 3},
        {&nomap, "320x240, 16bpp\nFout: gefaald bij het mappen van de framebuffer device in het geheugen.\n", 4},
    };
    for (const Case &c : cases) {
        Opened o = openinchild(*c.p);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.status, c.status);
    }
    unsetenv("KARVO_FBDEV");
    unsetenv("KARVO_FB_MODE");
}

// The emulated screen's sizes come from the environment: only whole numbers in range are
// taken, anything else leaves the variable screen information unreadable.
TEST(Framebuffer, EmulatedSizesOtherThanWholeNumbersInRangeLeaveTheVariableInformationUnreadable)
{
    TempDir dir("fbsizes");
    ASSERT_TRUE(writetext(dir / "fb", ""));
    setenv("KARVO_FBDEV", (dir / "fb").c_str(), 1);
    const std::string unreadable = "Fout bij het lezen van de variabele informatie.\n";
    const std::string mapped = "De framebuffer device is succesvol gemapped in het geheugen.\n";
    struct Case {
        const char *mode, *format, *stride;
        std::string out;
    } cases[] = {
        {"480x272", "rgb565", "960", "480x272, 16bpp\n" + mapped},
        {"480x272", "rgb565", "", "480x272, 16bpp\n" + mapped},
        {"480x272", "xrgb8888", "1920", "480x272, 32bpp\n" + mapped},
        {"480x272", "rgb565", "65536", "480x272, 16bpp\n" + mapped},
        {"8192x1", "rgb565", "", "8192x1, 16bpp\n" + mapped},
        {"480x272", "rgb565", "959", unreadable},      // shorter than a row
        {"480x272", "xrgb8888", "1919", unreadable},   // shorter than a row of 4-byte pixels
        {"480x272", "rgb565", "65537", unreadable},    // past the largest
        {"480x272", "rgb565", "0", unreadable},
        {"480x272", "rgb565", "-1", unreadable},
        {"480x272", "rgb565", "abc", unreadable},
        {"480x272", "rgb565", "4294967296", unreadable},
        {"480x272", "rgb565", "15790321", unreadable},
        {"480x272", "rgb565", " 960", unreadable},
        {"480x272", "rgb565", "960 ", unreadable},
        {"480x272", "rgb565", "0x3c0", unreadable},
        {"abc", "rgb565", "", unreadable},
        {"0x272", "rgb565", "", unreadable},
        {"480x0", "rgb565", "", unreadable},
        {"8193x272", "rgb565", "", unreadable},
        {"480x272x16", "rgb565", "", unreadable},
        {"-480x272", "rgb565", "", unreadable},
        {"480x+272", "rgb565", "", unreadable},
        {"480", "rgb565", "", unreadable},
        {"4294967776x272", "rgb565", "", unreadable}, // 480 after wrapping to 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "KARVO_FB_MODE=" << c.mode << " KARVO_FB_FORMAT=" << c.format
                                        << " KARVO_FB_STRIDE=" << c.stride);
        setenv("KARVO_FB_MODE", c.mode, 1);
        setenv("KARVO_FB_FORMAT", c.format, 1);
        setenv("KARVO_FB_STRIDE", c.stride, 1);
        Opened o = openinchild(headlessplatform);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, c.out == unreadable ? 3 : 99);
    }
    for (const char *name : {"KARVO_FBDEV", "KARVO_FB_MODE", "KARVO_FB_FORMAT", "KARVO_FB_STRIDE"})
        unsetenv(name);
}

fb_fix_screeninfo truecolour()
{
    fb_fix_screeninfo fix{};
    fix.type = FB_TYPE_PACKED_PIXELS;
    fix.visual = FB_VISUAL_TRUECOLOR;
    return fix;
}

// A driver of the test's own: the screen information it answers with, and what it is asked.
struct FakeDriver {
    fb_fix_screeninfo fix = truecolour(); // answered until a mode is set
    fb_fix_screeninfo fixafter = truecolour(); // answered once it is
    fb_var_screeninfo var{};
    bool refuse = false;           // FBIOPUT_VSCREENINFO and FBIOBLANK fail
    bool modeset = false;
    std::vector<std::string> calls;
    fb_var_screeninfo putvar{};
};
FakeDriver driver;

fb_var_screeninfo rgb565var(unsigned width, unsigned height)
{
    fb_var_screeninfo var{};
    var.xres = var.xres_virtual = width;
    var.yres = var.yres_virtual = height;
    var.bits_per_pixel = 16;
    var.red = {11, 5, 0};
    var.green = {5, 6, 0};
    var.blue = {0, 5, 0};
    return var;
}

Platform fakedriver()
{
    Platform p = headlessplatform;
    p.name = "fake";
    p.fbgetfix = [](int, fb_fix_screeninfo *fix) {
        driver.calls.push_back("getfix");
        *fix = driver.modeset ? driver.fixafter : driver.fix;
        return 0;
    };
    p.fbgetvar = [](int, fb_var_screeninfo *var) {
        driver.calls.push_back("getvar");
        *var = driver.var;
        return 0;
    };
    p.fbputvar = [](int, fb_var_screeninfo *var) {
        driver.calls.push_back("putvar");
        driver.putvar = *var;
        errno = EINVAL;
        driver.modeset = !driver.refuse;
        return driver.refuse ? -1 : 0;
    };
    p.fbunblank = [](int) {
        driver.calls.push_back("unblank");
        errno = ENOTTY;
        return driver.refuse ? -1 : 0;
    };
    p.fbmap = [](int fd, size_t size) {
        driver.calls.push_back("map");
        return headlessplatform.fbmap(fd, size);
    };
    p.fbshown = [](const char *, size_t) { driver.calls.push_back("shown"); };
    return p;
}

// A panel that an LCD driver left off is switched on at the open: a driver that has not set
// its mode (line length 0, or a mode not made current) gets the mode it reported, and then
// its fixed information is read again; every panel is unblanked before the first flush. A
// driver that refuses both is used as it is, said in one line each only with debug.
TEST(Framebuffer, ThePanelIsSwitchedOnBeforeTheFirstFlush)
{
    TempDir dir("fbpanel");
    ASSERT_TRUE(writetext(dir / "fb", ""));
    setenv("KARVO_FBDEV", (dir / "fb").c_str(), 1);
    const std::vector<std::string> asis = {"getfix", "getvar", "unblank", "map", "shown"};
    const std::vector<std::string> setmode = {"getfix", "getvar", "putvar", "getfix", "unblank", "map", "shown"};
    const std::vector<std::string> refusedmode = {"getfix", "getvar", "putvar", "unblank", "map", "shown"};
    const std::string refusals = "karvo: " + dir / "fb" +
                                 ": the driver refused to set its mode (FBIOPUT_VSCREENINFO) (Invalid argument); "
                                 "the screen is used as it is\n"
                                 "karvo: " + dir / "fb" +
                                 ": the driver refused to unblank (FBIOBLANK) (Inappropriate ioctl for device); "
                                 "the screen is used as it is\n";
    struct Case {
        const char *what;
        unsigned linelength, activate;
        bool refuse;
        int debuglevel;
        std::vector<std::string> calls;
        std::string err;
    } cases[] = {
        {"a driver that set its mode", 960, FB_ACTIVATE_NOW, false, 0, asis, ""},
        {"line length 0 (amba-clcd before its first mode set)", 0, FB_ACTIVATE_NOW, false, 0, setmode, ""},
        {"a mode for the next open", 960, FB_ACTIVATE_NXTOPEN, false, 0, setmode, ""},
        {"a driver that refuses, quietly", 0, FB_ACTIVATE_NOW, true, 0, refusedmode, ""},
        {"a driver that refuses, with debug", 0, FB_ACTIVATE_NOW, true, 1, refusedmode, refusals},
    };
    Platform fake = fakedriver();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driver = FakeDriver();
        driver.var = rgb565var(480, 272);
        driver.var.activate = c.activate;
        driver.fix.line_length = c.linelength;
        driver.fixafter.line_length = 960;
        driver.refuse = c.refuse;
        debug = c.debuglevel;
        useplatform(&fake);
        CaptureStdout();
        testing::internal::CaptureStderr();
        FbRender_Open();
        FbRender_Flush();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(GetCapturedStdout(), "480x272, 16bpp\nDe framebuffer device is succesvol gemapped in het geheugen.\n");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(driver.calls, c.calls);
        EXPECT_EQ(finfo.line_length, driver.modeset ? 960u : c.linelength) << "the fixed information read again";
        if (driver.calls.size() > 2 && driver.calls[2] == "putvar") {
            fb_var_screeninfo wanted = driver.var;
            wanted.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
            EXPECT_EQ(0, memcmp(&driver.putvar, &wanted, sizeof wanted)) << "not the mode read";
        }
        EXPECT_EQ(slurp(dir / "fb"), std::string(480 * 272 * 2, '\0')) << "the first frame is black";
        FbRender_Close();
        useplatform(nullptr);
    }
    debug = 0;
    unsetenv("KARVO_FBDEV");
}

// Sizes from a driver are multiplied in checked arithmetic: a screen whose bytes do not fit
// in a size_t, or in the device memory the driver gives, is refused with one line before
// anything is mapped. On 32-bit builds a line length of 15 790 321 makes 272 rows wrap to
// 16 bytes.
TEST(Framebuffer, ScreensLargerThanTheMachineOrTheDeviceMemoryAreRefusedBeforeTheMapping)
{
    TempDir dir("fbhuge");
    ASSERT_TRUE(writetext(dir / "fb", ""));
    setenv("KARVO_FBDEV", (dir / "fb").c_str(), 1);
    const bool narrow = sizeof(size_t) == 4;
    const std::string refused = "karvo: " + dir / "fb" + ": cannot show this ";
    const std::string mapfails = "Fout: gefaald bij het mappen van de framebuffer device in het geheugen.\n";
    struct Case {
        const char *what;
        unsigned width, height, linelength, smemlen;
        int status;
        std::string err;
    } cases[] = {
        {"the device's screen", 480, 272, 960, 261120, 4, ""},
        {"no device memory given", 480, 272, 960, 0, 4, ""},
        {"one byte short of the device memory", 480, 272, 960, 261119, 7,
         refused + "480x272 16bpp framebuffer: its 261120 bytes do not fit the device's 261119 (smem_len)\n"},
        {"padded rows past the device memory", 480, 272, 1024, 272 * 1000, 7,
         refused + "480x272 16bpp framebuffer: its 278528 bytes do not fit the device's 272000 (smem_len)\n"},
        {"more pixels than any machine addresses", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 7,
         refused + "4294967295x4294967295 16bpp framebuffer: a screen larger than this machine can address\n"},
        {"rows that wrap on 32 bits", 480, 272, 15790321, 0, narrow ? 7 : 4,
         narrow ? refused + "480x272 16bpp framebuffer: rows larger than this machine can address\n" : ""},
    };
    Platform fake = fakedriver();
    fake.fbmap = [](int, size_t) {
        driver.calls.push_back("map");
        return MAP_FAILED;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driver = FakeDriver();
        driver.var = rgb565var(c.width, c.height);
        driver.fix.line_length = driver.fixafter.line_length = c.linelength;
        driver.fix.smem_len = driver.fixafter.smem_len = c.smemlen;
        Opened o = openinchild(fake);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        // The size line prints the sizes as ints.
        EXPECT_EQ(o.out, std::to_string((int)c.width) + "x" + std::to_string((int)c.height) + ", 16bpp\n" +
                             (c.status == 4 ? mapfails : ""));
    }
    unsetenv("KARVO_FBDEV");
}

TEST(Framebuffer, AScreenFileThatCannotBeSizedIsAMappingFailureOfTheRealProgram)
{
    MapDir map("fbfifo");
    map.writeconfig();
    ASSERT_EQ(mkfifo(map.path("fb.fifo").c_str(), 0600), 0);
    Viewer v(map, {"config.txt"}, "480x272", {"KARVO_FBDEV=" + map.path("fb.fifo")});
    EXPECT_EQ(v.waitexit(), 4);
    EXPECT_EQ(v.out(), "480x272, 16bpp\nFout: gefaald bij het mappen van de framebuffer device in het geheugen.\n");
}

// A stand-in for the shell in a private mount namespace: it writes the time and each
// command it is given to calls.log and answers "killall quelt" and the watchdog command
// with the status the test asks for, without running them; everything else (the
// screenshot script) it runs with bash.
std::vector<std::string> standinshell(const MapDir &map, int killall, int watchdog, std::string *skip)
{
    map.writefile("standin-sh",
                  "#!/bin/bash\n"
                  "if [ \"$1\" = -c ]; then\n"
                  "  printf '%s %s\\n' \"$(date +%s.%N)\" \"$2\" >> " + map.path("calls.log") + "\n"
                  "  case \"$2\" in\n"
                  "    'killall quelt') exit " + std::to_string(killall) + " ;;\n"
                  "    './watchdog.sh & 2>/dev/null') exit " + std::to_string(watchdog) + " ;;\n"
                  "  esac\n"
                  "fi\n"
                  "exec /bin/bash \"$@\"\n",
                  true);
    std::vector<std::string> prefix = bindprefix({{map.path("standin-sh"), "/bin/sh"}}), probe = prefix;
    probe.insert(probe.end(), {"/bin/sh", "-c", "true"});
    if (!succeeds(probe) || map.readfile("calls.log").find(" true\n") == std::string::npos)
        *skip = "no private mount namespace here (unshare -m with a bind mount over /bin/sh refused); "
                "the start that stops quelt is not run without its stand-ins";
    unlink(map.path("calls.log").c_str());
    return prefix;
}

TEST(StopQuelt, RunsBothCommandsOneSecondApartAndReportsEachFailure)
{
    struct Case {
        int killall, watchdog;
        std::string err;
    } cases[] = {
        {1, 1, "Error while executing: killall queltError while executing: watchdog.sh"},
        {0, 0, ""},
        {0, 2, "Error while executing: watchdog.sh"},
    };
    for (const Case &c : cases) {
        MapDir map("quelt");
        map.writeconfig({{"killquelt", "1"}});
        std::string skip;
        std::vector<std::string> prefix = standinshell(map, c.killall, c.watchdog, &skip);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        SCOPED_TRACE("killall quelt ends with " + std::to_string(c.killall) + ", the watchdog's start with " +
                     std::to_string(c.watchdog));
        Viewer v(map, {"config.txt"}, "480x272", {}, prefix);
        ASSERT_TRUE(v.waitfor(3)) << v.err();
        // Both messages come before anything else, without a line end of their own.
        EXPECT_EQ(v.err().substr(0, c.err.size()), c.err);
        EXPECT_EQ(v.err().find("Error while executing", c.err.size()), std::string::npos);
        double killed = 0, watched = 0;
        std::vector<std::string> commands;
        for (const std::string &line : splitlines(map.readfile("calls.log"))) {
            size_t blank = line.find(' ');
            std::string command = line.substr(blank + 1);
            if (command == "killall quelt" || command.find("watchdog") != std::string::npos) {
                commands.push_back(command);
                (command == "killall quelt" ? killed : watched) = atof(line.substr(0, blank).c_str());
            }
        }
        ASSERT_EQ(commands, (std::vector<std::string>{"killall quelt", "./watchdog.sh & 2>/dev/null"}));
        EXPECT_GE(watched - killed, 1.0);
    }
}

TEST(Viewport, LargerThanTheScreenIsShownAsFarAsTheFramebufferReaches)
{
    struct Case {
        const char *xvpsize, *yvpsize;
        int status; // -1: it runs
        std::string err;
    } cases[] = {
        {"480", "272", -1, ""},
        {"481", "272", 7, "karvo: config.txt: xvpsize=481 yvpsize=272 do not fit the 480x272 16bpp framebuffer\n"},
        {"400", "273", 7, "karvo: config.txt: xvpsize=400 yvpsize=273 do not fit the 480x272 16bpp framebuffer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.xvpsize) + " x " + c.yvpsize);
        MapDir map("bigviewport");
        map.writeconfig({{"screenwidth", "320"}, {"screenheight", "240"}, {"xvpsize", c.xvpsize},
                         {"yvpsize", c.yvpsize}});
        map.writegrid(10, 100, 200, 4, 3);
        Viewer v(map);
        if (c.status >= 0) {
            EXPECT_EQ(v.waitexit(), c.status);
            EXPECT_NE(v.err().find(c.err), std::string::npos) << v.err();
            continue;
        }
        int first = v.passinfoscreen();
        ASSERT_GT(first, 0) << v.err();
        // Right of and below the configured screen, the map goes on to the device's edge.
        EXPECT_EQ(v.pixel(first, 400, 100), rgb565(tilecolour(1, 0)));
        EXPECT_EQ(v.pixel(first, 479, 271), rgb565(tilecolour(1, 1)));
        EXPECT_EQ(v.pixel(first, 100, 260), rgb565(tilecolour(0, 1)));
        EXPECT_TRUE(v.running());
    }
}

} // namespace
