// The scripts of the SD-card package on a device's shell: the start script karvo.sh and
// the example screenshot.sh and watchdog.sh, each run by the system's /bin/sh and, where
// it is installed, by busybox (what small devices have). Programs they start are
// stand-ins that note how they were called.
#include "files.h"
#include "harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string source(const std::string &name) { return std::string(KARVO_SOURCE_DIR) + "/" + name; }

// The shells to run the scripts with: "/bin/sh", and "busybox sh" where it is installed.
std::vector<std::string> shells()
{
    std::vector<std::string> found = {"/bin/sh"};
    for (const char *busybox : {"/bin/busybox", "/usr/bin/busybox"})
        if (access(busybox, X_OK) == 0) {
            found.push_back(std::string(busybox) + " sh");
            break;
        }
    return found;
}

// Runs command through /bin/sh -c with the test's own standard output and error; its exit
// status.
int sh(const std::string &command)
{
    pid_t pid = startprogram({"/bin/sh", "-c", command});
    return pid > 0 ? waitchild(pid, 1e9) : 126;
}

// A stand-in program that appends its name, its arguments and its working directory to
// calls.txt in dir, and ends with status.
void standin(const MapDir &map, const std::string &name, int status = 0)
{
    map.writefile(name, "#!/bin/sh\necho \"" + name + " $* in $(pwd)\" >>" + map.path("calls.txt") + "\nexit " +
                            std::to_string(status) + "\n",
                  true);
}

void copyscript(const MapDir &map, const std::string &from, const std::string &to)
{
    ASSERT_EQ(sh("cp " + source(from) + " " + map.path(to)), 0);
}

TEST(ScreenshotScript, FindsTheConverterThroughItsVariableThenPathThenBesideItself)
{
    struct Case {
        const char *name;
        bool variable, onpath, beside;
        const char *used;
    } cases[] = {
        {"the variable wins", true, true, true, "var/karvo-fb2png"},
        {"then PATH", false, true, true, "path/karvo-fb2png"},
        {"then beside the script", false, false, true, "karvo-fb2png"},
    };
    for (const std::string &shell : shells())
        for (const Case &c : cases) {
            SCOPED_TRACE(shell + ": " + c.name);
            MapDir map("screenshot");
            copyscript(map, "demo/screenshot.sh", "screenshot.sh");
            ASSERT_EQ(sh("mkdir -p " + map.path("var") + " " + map.path("path")), 0);
            standin(map, "var/karvo-fb2png");
            standin(map, "path/karvo-fb2png");
            if (c.beside)
                standin(map, "karvo-fb2png");
            std::string env = "KARVO_FBDEV=screen.raw KARVO_FB_MODE=320x240 PATH=" +
                              (c.onpath ? map.path("path") + ":" : std::string()) + "/usr/bin:/bin";
            if (c.variable)
                env += " KARVO_FB2PNG=" + map.path("var/karvo-fb2png");
            ASSERT_EQ(sh("cd " + map.dir + " && " + env + " " + shell + " ./screenshot.sh 12"), 0);
            EXPECT_EQ(map.readfile("calls.txt"), std::string(c.used) + " screen.raw 320 240 frame-12.png in " + map.dir + "\n");
        }
}

TEST(ScreenshotScript, RefusesAFrameNumberThatIsNoNumber)
{
    for (const std::string &shell : shells()) {
        MapDir map("screenshot-usage");
        copyscript(map, "demo/screenshot.sh", "screenshot.sh");
        standin(map, "karvo-fb2png");
        for (const char *arg : {"", "x1", "-3"})
            EXPECT_EQ(sh("cd " + map.dir + " && " + shell + " ./screenshot.sh " + arg + " 2>/dev/null"), 2)
                << shell << " '" << arg << "'";
        EXPECT_FALSE(map.exists("calls.txt"));
    }
}

// The package's folder: karvo/karvo.sh with a stand-in launcher in karvo/bin, and a map
// folder beside it.
struct Package {
    MapDir root{"package"};
    Package(int launchstatus)
    {
        EXPECT_EQ(sh("mkdir -p " + root.path("karvo/bin") + " " + root.path("map")), 0);
        copyscript(root, "package/karvo.sh", "karvo/karvo.sh");
        standin(root, "karvo/bin/karvo-launch", launchstatus);
    }
    std::string log() const { return root.readfile("map/karvo.log"); }
};

TEST(StartScript, RunsTheLauncherFromItsBinInTheMapFolderAndLogsHowItEnded)
{
    for (const std::string &shell : shells()) {
        SCOPED_TRACE(shell);
        Package p(3);
        std::string map = p.root.path("map");
        EXPECT_EQ(sh("cd / && PATH=/usr/bin:/bin " + shell + " " + p.root.path("karvo/karvo.sh") + " " + map + " 13"),
                  3);
        EXPECT_EQ(p.root.readfile("calls.txt"), "karvo/bin/karvo-launch " + map + " 13 in " + map + "\n");
        std::string log = p.log();
        EXPECT_NE(log.find("karvo.sh: starting on " + map + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("karvo.sh: karvo-launch ended with status 3\n"), std::string::npos) << log;

        // Without arguments: the map folder KARVO_MAP names (the device's default otherwise).
        EXPECT_EQ(sh("cd / && KARVO_MAP=" + map + " " + shell + " " + p.root.path("karvo/karvo.sh")), 3);
        EXPECT_NE(p.root.readfile("calls.txt").find("karvo-launch " + map + " in " + map + "\n"), std::string::npos);
    }
}

TEST(StartScript, WhatTheLauncherPrintsGoesToTheLogAndABigLogIsKeptOnce)
{
    Package p(0);
    // A launcher that talks on both outputs.
    p.root.writefile("karvo/bin/karvo-launch", "#!/bin/sh\necho out\necho err >&2\n", true);
    p.root.writefile("map/karvo.log", std::string(1048577, 'x'));
    std::string map = p.root.path("map");
    EXPECT_EQ(sh(p.root.path("karvo/karvo.sh") + " " + map + " >" + p.root.path("said.txt") + " 2>&1"), 0);
    EXPECT_EQ(p.root.readfile("said.txt"), "");
    EXPECT_EQ(p.root.readfile("map/karvo.log.old").size(), 1048577u);
    std::string log = p.log();
    EXPECT_NE(log.find("\nout\nerr\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("xxx"), std::string::npos);
}

// A launcher that fails has its reasons said on standard error too, not only in the log
// on the card: the lines of this run in which the launcher and the viewer say why, not an
// earlier run's, not the viewer's other output, not the line for each level started.
TEST(StartScript, AFailureIsSaidOnTheConsoleToo)
{
    const struct {
        const char *launcher; // what the stand-in launcher prints, before it ends with status
        int status;
        const char *said; // on standard error, before karvo.sh's own line
    } cases[] = {
        {"echo 'karvo-launch: no config-17.txt in MAP' >&2", 2, "karvo-launch: no config-17.txt in MAP\n"},
        {"echo 'karvo-launch: zoom 13: config-13.txt' >&2\n"
         "echo 'De framebuffer device is succesvol gemapped in het geheugen.'\n"
         "echo 'karvo: config-13.txt cannot show this map: xtiles=0' >&2\n"
         "echo 'karvo-launch: zoom 13: karvo ended with status 6: the map cannot be shown' >&2",
         6,
         "karvo: config-13.txt cannot show this map: xtiles=0\n"
         "karvo-launch: zoom 13: karvo ended with status 6: the map cannot be shown\n"},
    };
    for (const std::string &shell : shells())
        for (const auto &c : cases) {
            SCOPED_TRACE(shell + ": " + c.said);
            Package p(0);
            std::string map = p.root.path("map");
            p.root.writefile("karvo/bin/karvo-launch",
                             "#!/bin/sh\n" + std::string(c.launcher) + "\nexit " + std::to_string(c.status) + "\n", true);
            p.root.writefile("map/karvo.log", "karvo-launch: an earlier run's reason\n");
            EXPECT_EQ(sh(shell + " " + p.root.path("karvo/karvo.sh") + " " + map + " 17 >" + p.root.path("out.txt") +
                         " 2>" + p.root.path("err.txt")),
                      c.status);
            EXPECT_EQ(p.root.readfile("out.txt"), "");
            EXPECT_EQ(p.root.readfile("err.txt"), std::string(c.said) + "karvo.sh: karvo-launch ended with status " +
                                                      std::to_string(c.status) + " (all it printed is in " + map +
                                                      "/karvo.log)\n");
            EXPECT_NE(p.log().find(c.said), std::string::npos) << p.log();
        }
}

TEST(StartScript, AMissingMapFolderIsNamed)
{
    Package p(0);
    std::string missing = p.root.path("nomap");
    EXPECT_EQ(sh(p.root.path("karvo/karvo.sh") + " " + missing + " 2>" + p.root.path("err.txt")), 1);
    EXPECT_EQ(p.root.readfile("err.txt"), "karvo.sh: no map folder " + missing + "\n");
    EXPECT_FALSE(p.root.exists("calls.txt"));
}

TEST(StartScript, EveryLineOfItsOwnStartsOnALineOfItsOwn)
{
    for (const std::string &shell : shells()) {
        SCOPED_TRACE(shell);
        Package p(0);
        // The viewer's last words without a line end.
        p.root.writefile("karvo/bin/karvo-launch", "#!/bin/sh\nprintf 'normal exit'\n", true);
        p.root.writefile("map/karvo.log", "an old line without its end");
        EXPECT_EQ(sh(shell + " " + p.root.path("karvo/karvo.sh") + " " + p.root.path("map")), 0);
        std::vector<std::string> lines = splitlines(p.log());
        ASSERT_EQ(lines.size(), 4u) << p.log();
        EXPECT_EQ(lines[0], "an old line without its end");
        EXPECT_EQ(lines[1].substr(19), " karvo.sh: starting on " + p.root.path("map"));
        EXPECT_EQ(lines[2], "normal exit");
        EXPECT_EQ(lines[3].substr(19), " karvo.sh: karvo-launch ended with status 0");
    }
}

// The card's GPS receiver: the feeder runs on the configuration's FIFO while the launcher
// runs. The feeder's stand-in notes how it was called and when it is stopped; the
// launcher's waits until the feeder is there (or its map folder says none will come).
TEST(StartScript, TheReceiverTheCardNamesGetsTheFeederWhileTheLauncherRuns)
{
    struct Case {
        const char *name;
        const char *variable, *file; // KARVO_GPS, gps.txt beside karvo.sh (null: none)
        const char *config;          // the map's config-12.txt
        const char *started;         // the feeder's call, "" for none
        const char *logged;          // a line of karvo.sh in the log
        const char *console = "";    // what karvo.sh says on standard error
        const char *trackvariable = nullptr; // KARVO_TRACK (null: none)
        bool tracksfolder = false;           // a tracks/ folder beside karvo.sh
    } cases[] = {
        {"the variable", "/dev/ttyUSB0", nullptr, "xtiles=3\n# gpsfifo=/tmp/old.fifo\nGpsFifo = /Tmp/Car.fifo\n",
         "karvo-gpsfeed /dev/ttyUSB0 /tmp/car.fifo", "karvo.sh: starting karvo-gpsfeed /dev/ttyUSB0 /tmp/car.fifo\n"},
        {"the file, its line end and blanks dropped", nullptr, " /dev/ttyS1 \r\nsecond line\n", "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed /dev/ttyS1 /tmp/gps.fifo", "karvo-gpsfeed ended with status 0\n"},
        {"the variable before the file", "gpsd:localhost", "/dev/ttyS1\n", "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed gpsd:localhost /tmp/gps.fifo", "karvo-gpsfeed ended with status 0\n"},
        {"no receiver named", nullptr, nullptr, "gpsfifo=/tmp/gps.fifo\n", "", "karvo-launch ended with status 0\n"},
        {"no FIFO in the configuration", "/dev/ttyUSB0", nullptr, "xtiles=3\n", "",
         "karvo.sh: no gpsfifo in MAP/config-12.txt; the GPS feeder is not started\n"},
        {"a byte-order mark before the name", nullptr, "\xEF\xBB\xBF/dev/ttyUSB1\r\n", "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed /dev/ttyUSB1 /tmp/gps.fifo", "karvo.sh: starting karvo-gpsfeed /dev/ttyUSB1 /tmp/gps.fifo\n"},
        {"backslashes stay in the log", "/dev/serial/by-id/usb-\\cGPS\\n", nullptr, "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed /dev/serial/by-id/usb-\\cGPS\\n /tmp/gps.fifo",
         "karvo.sh: starting karvo-gpsfeed /dev/serial/by-id/usb-\\cGPS\\n /tmp/gps.fifo\n"},
        {"a name that is an option, in the file", nullptr, "-h\n", "gpsfifo=/tmp/gps.fifo\n", "",
         "karvo.sh: the receiver -h begins with -; the GPS feeder is not started\n",
         "karvo.sh: the receiver -h begins with -; the GPS feeder is not started\n"},
        {"a name that is an option, in the variable", "--baud", nullptr, "gpsfifo=/tmp/gps.fifo\n", "",
         "karvo.sh: the receiver --baud begins with -; the GPS feeder is not started\n",
         "karvo.sh: the receiver --baud begins with -; the GPS feeder is not started\n"},
        {"a tracks folder beside karvo.sh", "/dev/ttyUSB0", nullptr, "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed /dev/ttyUSB0 /tmp/gps.fifo --track CARD/tracks",
         "karvo.sh: starting karvo-gpsfeed /dev/ttyUSB0 /tmp/gps.fifo --track CARD/tracks\n", "", nullptr, true},
        {"KARVO_TRACK before the folder", "/dev/ttyUSB0", nullptr, "gpsfifo=/tmp/gps.fifo\n",
         "karvo-gpsfeed /dev/ttyUSB0 /tmp/gps.fifo --track /media/usb/walks",
         "karvo.sh: starting karvo-gpsfeed /dev/ttyUSB0 /tmp/gps.fifo --track /media/usb/walks\n", "", "/media/usb/walks",
         true},
    };
    for (const std::string &shell : shells())
        for (const Case &c : cases) {
            SCOPED_TRACE(shell + ": " + c.name);
            Package p(0);
            std::string calls = p.root.path("calls.txt"), map = p.root.path("map");
            p.root.writefile("karvo/bin/karvo-gpsfeed",
                             "#!/bin/sh\ntrap 'echo stopped >>" + calls + "; exit 0' TERM\nprintf '%s\\n' \"karvo-gpsfeed $*\" >>" +
                                 calls + "\nwhile :; do sleep 0.1; done\n",
                             true);
            p.root.writefile("karvo/bin/karvo-launch",
                             "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
                             "  grep -q gpsfeed " + calls + " 2>/dev/null || [ -f nofeeder ] && break; sleep 0.1\ndone\n"
                             "echo launched >>" +
                                 calls + "\n",
                             true);
            p.root.writefile("map/config-12.txt", c.config);
            if (!*c.started)
                p.root.writefile("map/nofeeder", "");
            if (c.file)
                p.root.writefile("karvo/gps.txt", c.file);
            if (c.tracksfolder) {
                EXPECT_EQ(sh("mkdir " + p.root.path("karvo/tracks")), 0);
            }
            std::string env = c.variable ? std::string("KARVO_GPS='") + c.variable + "' " : "";
            if (c.trackvariable)
                env += std::string("KARVO_TRACK='") + c.trackvariable + "' ";
            std::string said = p.root.path("said.txt");
            EXPECT_EQ(sh("cd / && " + env + shell + " " + p.root.path("karvo/karvo.sh") + " " + map + " 2>" + said), 0);
            EXPECT_EQ(slurp(said), c.console);
            std::string want = *c.started ? std::string(c.started) + "\nlaunched\nstopped\n" : "launched\n";
            std::string logged = c.logged;
            for (std::string *text : {&want, &logged})
                for (const auto &[name, path] : {std::make_pair("MAP", map), std::make_pair("CARD", p.root.path("karvo"))})
                    if (text->find(name) != std::string::npos)
                        text->replace(text->find(name), strlen(name), path);
            EXPECT_EQ(p.root.readfile("calls.txt"), want);
            EXPECT_NE(p.log().find(logged), std::string::npos) << p.log();
        }
}

// The watchdog looks for the viewer among all processes, so it runs in a PID namespace of
// its own, where only the processes of the case exist.
bool ownpids()
{
    return succeeds({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "true"});
}

TEST(Watchdog, ActsOnlyOnceTheViewerHasBeenGoneForTwoChecks)
{
    if (!ownpids())
        GTEST_SKIP() << "no private PID namespace here (unshare --pid --mount-proc refused)";
    struct Case {
        const char *name;
        const char *action;
        bool viewer; // a process named karvo runs for a second first
        const char *log;
    } cases[] = {
        {"no viewer: logged", "log", false, "watchdog: the viewer is gone (log)\n"},
        {"the viewer ends: logged after it", "log", true, "watchdog: the viewer is gone (log)\n"},
        {"restart: the launcher on this folder", "restart", false, "watchdog: the viewer is gone (restart)\n"},
    };
    for (const std::string &shell : shells())
        for (const Case &c : cases) {
            SCOPED_TRACE(shell + ": " + c.name);
            MapDir map("watchdog");
            copyscript(map, "demo/watchdog.sh", "watchdog.sh");
            ASSERT_EQ(sh("mkdir -p " + map.path("bin")), 0);
            // The viewer stand-in notes its end in the watchdog's log.
            map.writefile("bin/karvo", "#!/bin/sh\nsleep 1\necho 'viewer ended' >>watchdog.log\n", true);
            standin(map, "bin/karvo-launch");
            std::string viewer = c.viewer ? "bin/karvo & " : "";
            // A restarted launcher stand-in ends at once, so that watchdog goes on until
            // timeout ends its namespace. unshare ignores SIGTERM while it waits, and the
            // namespace's first process has no handler for it: only SIGKILL ends them.
            std::string command = "cd " + map.dir + " && PATH=" + map.path("bin") + ":/usr/bin:/bin WATCHDOG_INTERVAL=0.2" +
                                  " WATCHDOG_ACTION=" + c.action + " WATCHDOG_LOCK=" + map.path("lock") +
                                  " timeout -s KILL 3 unshare --pid --fork --kill-child --mount-proc sh -c '" + viewer +
                                  "exec " + shell + " ./watchdog.sh'";
            int status = sh(command);
            std::string log = map.readfile("watchdog.log");
            std::string before = c.viewer ? "viewer ended\n" : "";
            if (std::string(c.action) == "log") {
                EXPECT_EQ(status, 0);
                // One dated line ("YYYY-MM-DD HH:MM:SS "), after the viewer's end.
                ASSERT_EQ(log.size(), before.size() + 20 + std::string(c.log).size()) << log;
                EXPECT_EQ(log.substr(0, before.size()), before);
                EXPECT_EQ(log.substr(before.size() + 20), c.log);
            } else {
                EXPECT_EQ(log.substr(20, std::string(c.log).size()), c.log) << log;
                EXPECT_EQ(map.readfile("calls.txt").rfind("bin/karvo-launch " + map.dir + " in " + map.dir + "\n", 0), 0u)
                    << map.readfile("calls.txt");
            }
        }
}

// The card's kernel touchscreen: the touch feeder runs while the launcher runs, with the
// card's pointercal when there is one, and the viewer is pointed at the feeder's FIFO. The
// feeder's stand-in makes the FIFO as the feeder does and notes how it was called; the
// launcher's notes the touchscreen it was given.
TEST(StartScript, TheTouchscreenTheCardNamesGetsTheFeederAndTheViewerItsFifo)
{
    struct Case {
        const char *name;
        const char *variable, *file; // KARVO_TOUCH, touch.txt beside karvo.sh (null: none)
        bool pointercal;
        const char *started; // the feeder's call after its name, "" for none
        const char *tsdev;   // what the launcher was given in KARVO_TSDEV
    } cases[] = {
        {"the variable", "/dev/input/event0", nullptr, false, "/dev/input/event0 FIFO", "FIFO"},
        {"the file with options, its line end and blanks dropped", nullptr, " auto --swap-xy  --invert-y \r\nnext\n",
         false, "auto FIFO --swap-xy --invert-y", "FIFO"},
        {"the pointercal beside karvo.sh", "/dev/input/event2", nullptr, true,
         "/dev/input/event2 FIFO --calibration KARVO/pointercal", "FIFO"},
        {"the variable before the file", "auto", "/dev/input/event3\n", false, "auto FIFO", "FIFO"},
        {"no touchscreen named", nullptr, nullptr, true, "", "unset"},
        {"an option in the device's place", "-h", nullptr, false, "", "unset"},
    };
    for (const std::string &shell : shells())
        for (const Case &c : cases) {
            SCOPED_TRACE(shell + ": " + c.name);
            Package p(0);
            std::string calls = p.root.path("calls.txt"), fifo = p.root.path("touch.fifo");
            p.root.writefile("karvo/bin/karvo-touchfeed",
                             "#!/bin/sh\ntrap 'echo stopped >>" + calls + "; rm -f \"$2\"; exit 0' TERM\n"
                             "echo \"karvo-touchfeed $*\" >>" + calls + "\nmkfifo \"$2\"\nwhile :; do sleep 0.1; done\n",
                             true);
            p.root.writefile("karvo/bin/karvo-launch",
                             "#!/bin/sh\necho \"launched on ${KARVO_TSDEV:-unset}\" >>" + calls + "\n", true);
            if (c.file)
                p.root.writefile("karvo/touch.txt", c.file);
            if (c.pointercal)
                p.root.writefile("karvo/pointercal", "1 0 0 0 1 0 1\n");
            std::string env = "KARVO_TOUCHFIFO=" + fifo + " ";
            if (c.variable)
                env += std::string("KARVO_TOUCH=") + c.variable + " ";
            EXPECT_EQ(sh("cd / && " + env + shell + " " + p.root.path("karvo/karvo.sh") + " " + p.root.path("map")), 0);
            auto fill = [&](std::string t) {
                for (auto [from, to] : {std::pair<std::string, std::string>{"FIFO", fifo}, {"KARVO", p.root.path("karvo")}})
                    for (size_t at; (at = t.find(from)) != std::string::npos;)
                        t.replace(at, from.size(), to);
                return t;
            };
            std::string launched = "launched on " + fill(c.tsdev) + "\n";
            std::string want = *c.started ? "karvo-touchfeed " + fill(c.started) + "\n" + launched + "stopped\n" : launched;
            EXPECT_EQ(p.root.readfile("calls.txt"), want);
            EXPECT_FALSE(exists(fifo));
            const char *logged = *c.started ? "karvo.sh: karvo-touchfeed ended with status 0\n"
                                 : c.variable ? "karvo.sh: the touchscreen -h is no device"
                                              : "karvo.sh: karvo-launch ended with status 0\n";
            EXPECT_NE(p.log().find(logged), std::string::npos) << p.log();
        }
}

} // namespace
