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

#include <cstdio>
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

// FbRender_Open in a child process with the given backend: its standard output and status.
// A fork of this test itself, not a program: the backend handed in is this process's code,
// and every failure ends the process it runs in.
std::pair<std::string, int> openinchild(const Platform &p)
{
    int out[2];
    if (pipe(out) != 0)
        return {"no pipe", -1};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        useplatform(&p);
        FbRender_Open();
        _exit(99); // not reached: every failure ends the process
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(out[0]);
    return {text, waitchild(pid, 1e9)};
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
        auto [out, status] = openinchild(*c.p);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(status, c.status);
    }
    unsetenv("KARVO_FBDEV");
    unsetenv("KARVO_FB_MODE");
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
        SCOPED_TRACE(c.err);
        MapDir map("quelt");
        map.writeconfig({{"killquelt", "1"}});
        std::string skip;
        std::vector<std::string> prefix = standinshell(map, c.killall, c.watchdog, &skip);
        if (!skip.empty())
            GTEST_SKIP() << skip;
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
