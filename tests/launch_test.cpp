// The launcher with a stand-in viewer: a shell script that notes each start and ends with
// the next status of a script, saving a position first on a zoom as the viewer does.
#include "config/exitstatus.h"
#include "files.h"
#include "launchrules.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void writefile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    ASSERT_TRUE(writetext(path, text, mode)) << path;
}

// Status words of the stand-in: a number is its exit status, after saving a position
// for 2 and 3; "nosave2" ends with 2 without saving, "late2" the same three seconds
// after its start; "signal9" kills itself; "wait"
// writes its pid to ./running and waits to be stopped. Like the desktop window it notes
// KARVO_SDL_WINDOW and writes a position into that file.
const char standin[] = R"SH(#!/bin/sh
echo "$1 $(pwd) ${KARVO_PLATFORM:-unset}" >>"$LAUNCHTEST/starts"
echo "${KARVO_SDL_WINDOW:-unset}" >>"$LAUNCHTEST/windows"
[ -n "$KARVO_SDL_WINDOW" ] && echo "100 200" >"$KARVO_SDL_WINDOW"
word=$(head -n 1 "$LAUNCHTEST/statuses")
tail -n +2 "$LAUNCHTEST/statuses" >"$LAUNCHTEST/rest" && mv "$LAUNCHTEST/rest" "$LAUNCHTEST/statuses"
case $word in
2 | 3) printf '47.%06d 11.000000' "$(wc -l <"$LAUNCHTEST/starts")" >geopos.txt ;;
nosave*) word=${word#nosave} ;;
late*) sleep 3; word=${word#late} ;;
signal*) kill -"${word#signal}" $$ ;;
wait) echo $$ >"$LAUNCHTEST/running"; exec sleep 60 ;;
'') word=99 ;;
esac
exit "$word"
)SH";

struct Launch {
    TempDir scratch{"launch"};
    std::string dir = scratch.path; // the stand-in, its notes; the map folder is dir/map
    explicit Launch(const std::vector<int> &levels, const std::vector<std::string> &statuses)
    {
        mkdir(map().c_str(), 0755);
        for (int z : levels)
            writefile(map() + "/config-" + std::to_string(z) + ".txt", "zoomlevel=" + std::to_string(z) + "\n");
        writefile(map() + "/config-x.txt", "not a level\n");
        writefile(map() + "/config-7.txt.orig", "not a level\n");
        std::string words;
        for (const std::string &s : statuses)
            words += s + "\n";
        writefile(dir + "/statuses", words);
        writefile(dir + "/viewer.sh", standin, 0755);
    }
    std::string map() const { return dir + "/map"; }

    // Starts karvo-launch with the stand-in and extra environment entries ("NAME=value",
    // or "NAME" to remove it); returns its pid.
    pid_t start(const std::vector<std::string> &args, const std::string &bin = "",
                const std::vector<std::string> &env = {}) const
    {
        ChildSetup setup;
        setup.err = dir + "/stderr";
        setup.env = {"KARVO_BIN=" + (bin.empty() ? dir + "/viewer.sh" : bin), "LAUNCHTEST=" + dir,
                     "KARVO_PLATFORM=passed-through", "KARVO_SDL_WINDOW"};
        setup.env.insert(setup.env.end(), env.begin(), env.end());
        std::vector<std::string> argv = {"karvo-launch"};
        argv.insert(argv.end(), args.begin(), args.end());
        return startprogram(argv, setup);
    }

    // Runs karvo-launch to its end; the exit status, 128 + N for a signal N.
    int run(const std::vector<std::string> &args, const std::string &bin = "",
            const std::vector<std::string> &env = {}) const
    {
        return waitchild(start(args, bin, env), 1e9);
    }

    // The configuration of each start, in order.
    std::vector<std::string> configs() const
    {
        std::vector<std::string> out;
        for (const std::string &line : splitlines(slurp(dir + "/starts")))
            out.push_back(line.substr(0, line.find(' ')));
        return out;
    }
    std::string err() const { return slurp(dir + "/stderr"); }
};

std::vector<std::string> configsfor(const std::vector<int> &zooms)
{
    std::vector<std::string> out;
    for (int z : zooms)
        out.push_back("config-" + std::to_string(z) + ".txt");
    return out;
}

TEST(Launcher, ZoomsRestartOnTheNeighbouringLevelsUntilTheViewerEnds)
{
    Launch l({12, 13, 14}, {"2", "2", "3", "0"});
    EXPECT_EQ(l.run({l.map(), "12"}), 0);
    EXPECT_EQ(l.configs(), configsfor({12, 13, 14, 13}));
    // One line per start, and every start in the map folder with the environment kept.
    EXPECT_EQ(splitlines(l.err()), (std::vector<std::string>{
                                  "karvo-launch: zoom 12: config-12.txt", "karvo-launch: zoom 13: config-13.txt",
                                  "karvo-launch: zoom 14: config-14.txt", "karvo-launch: zoom 13: config-13.txt"}));
    for (const std::string &line : splitlines(slurp(l.dir + "/starts")))
        EXPECT_EQ(line.substr(line.find(' ') + 1), l.map() + " passed-through");
}

TEST(Launcher, LevelChoiceAtStartAndAtTheEnds)
{
    const struct {
        const char *what;
        std::vector<int> levels;
        const char *zoom; // null: the launcher's own choice
        std::vector<std::string> statuses;
        std::vector<int> starts;
    } cases[] = {
        {"finest and coarsest stay put", {12, 13, 14}, "14", {"2", "3", "3", "3", "0"}, {14, 14, 13, 12, 12}},
        {"gaps between levels", {3, 7, 12}, "3", {"2", "2", "3", "3", "0"}, {3, 7, 12, 7, 3}},
        {"middle level by default", {12, 13, 14}, nullptr, {"0"}, {13}},
        {"lower middle of an even count", {1, 2, 3, 4}, nullptr, {"0"}, {2}},
        {"a single level", {5}, nullptr, {"2", "3", "0"}, {5, 5, 5}},
    };
    for (const auto &c : cases) {
        Launch l(c.levels, c.statuses);
        std::vector<std::string> args = {l.map()};
        if (c.zoom)
            args.push_back(c.zoom);
        EXPECT_EQ(l.run(args), 0) << c.what << ": " << l.err();
        EXPECT_EQ(l.configs(), configsfor(c.starts)) << c.what;
    }
}

TEST(Launcher, OtherEndsAreExplainedAndPassedOn)
{
    const struct {
        const char *status;
        int code;
        const char *meaning;
    } cases[] = {
        {"1", 1, "status 1: the configuration file or the framebuffer could not be opened"},
        {"4", 4, "status 4: the framebuffer could not be mapped"},
        {"5", 5, "status 5: the configuration path is too long"},
        {"6", 6, "status 6: the map geometry of the configuration cannot be shown"},
        {"7", 7, "status 7: the framebuffer cannot show the configured screen"},
        {"8", 8, "status 8: KARVO_PLATFORM names no backend"},
        {"42", 42, "status 42: unknown status"},
        {"signal15", 128 + 15, "signal 15 (Terminated)"},
        {"signal9", 128 + 9, "signal 9 (Killed)"},
    };
    for (const auto &c : cases) {
        Launch l({12, 13}, {c.status, "0"});
        EXPECT_EQ(l.run({l.map(), "12"}), c.code) << c.status;
        EXPECT_EQ(l.configs(), configsfor({12})) << c.status << ": started once, not again";
        std::vector<std::string> err = splitlines(l.err());
        ASSERT_EQ(err.size(), 2u) << c.status << ": " << l.err();
        EXPECT_EQ(err[1].rfind("karvo-launch: zoom 12: karvo ended ", 0), 0u) << err[1];
        EXPECT_NE(err[1].find(c.meaning), std::string::npos) << err[1];
    }
}

// A zoom always saves the centre first; a viewer that ends with 2 or 3 at once without
// that could not read the framebuffer's screen information and fails again at once.
TEST(Launcher, ZoomStatusAtOnceWithoutASavedPositionStopsOnTheThirdTime)
{
    for (const char *word : {"nosave2", "nosave3"}) {
        Launch l({12, 13, 14}, {word, word, word, "0"});
        int code = word[6] - '0';
        EXPECT_EQ(l.run({l.map(), "13"}), code) << word;
        std::vector<int> starts = code == 2 ? std::vector<int>{13, 14, 14} : std::vector<int>{13, 12, 12};
        EXPECT_EQ(l.configs(), configsfor(starts)) << word;
        std::vector<std::string> err = splitlines(l.err());
        ASSERT_EQ(err.size(), 4u) << l.err();
        EXPECT_NE(err[3].find("status " + std::to_string(code) +
                              " without saving a position: the framebuffer's screen information"),
                  std::string::npos)
            << err[3];
    }
}

TEST(Launcher, OneQuickZoomWithoutANewPositionIsStillAZoom)
{
    Launch l({12, 13}, {"nosave2", "0"});
    EXPECT_EQ(l.run({l.map(), "12"}), 0) << l.err();
    EXPECT_EQ(l.configs(), configsfor({12, 13}));
}

// A card the position cannot be written to does not stop zooming: the user took a while
// to reach the menu, so the viewer did start, and it starts again on the next level.
TEST(Launcher, ZoomWithoutASavedPositionAfterUseStillRestarts)
{
    Launch l({12, 13}, {"late2", "0"});
    EXPECT_EQ(l.run({l.map(), "12"}), 0) << l.err();
    EXPECT_EQ(l.configs(), configsfor({12, 13}));
}

TEST(Launcher, StoppingTheLauncherStopsTheViewer)
{
    Launch l({12}, {"wait"});
    pid_t launcher = l.start({l.map()});
    // The stand-in notes its pid once it runs; a hung launcher fails through the test's
    // time limit rather than through a guess at how long a start takes.
    std::string running;
    int status;
    while ((running = slurp(l.dir + "/running")).empty()) {
        ASSERT_EQ(waitpid(launcher, &status, WNOHANG), 0) << "the launcher ended early: " << l.err();
        struct timespec t = {0, 10 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    kill(launcher, SIGTERM);
    waitpid(launcher, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the launcher reports instead of dying";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(l.err().find("signal 15"), std::string::npos) << l.err();
    // The launcher has reaped its viewer, so the pid names no process any more.
    pid_t viewer = (pid_t)atoi(running.c_str());
    ASSERT_GT(viewer, 1);
    EXPECT_EQ(kill(viewer, 0), -1);
    EXPECT_EQ(l.configs(), configsfor({12}));
}

TEST(Launcher, RefusalsBeforeAnyStart)
{
    Launch l({12, 13}, {"0"});
    Launch none({}, {"0"});
    const struct {
        std::vector<std::string> args;
        std::string bin;
        int code;
        std::string reason;
    } cases[] = {
        {{}, "", 2, "usage: karvo-launch MAPDIR [ZOOM]"},
        {{l.map(), "12", "extra"}, "", 2, "usage: karvo-launch MAPDIR [ZOOM]"},
        {{l.dir + "/missing"}, "", 2, "is not a folder"},
        {{none.map()}, "", 2, "no config-Z.txt in"},
        {{l.map(), "9"}, "", 2, "no config-9.txt in"},
        {{l.map(), "x"}, "", 2, "bad zoom level 'x'"},
        {{l.map(), "-1"}, "", 2, "bad zoom level '-1'"},
        {{l.map(), "012"}, "", 2, "bad zoom level '012'"},
        {{l.map()}, l.dir + "/statuses", 127, "cannot run"}, // not executable
        {{l.map()}, l.dir + "/none", 127, "cannot run"},
    };
    for (const auto &c : cases) {
        std::string what = c.args.empty() ? "(no arguments)" : c.args.back();
        EXPECT_EQ(l.run(c.args, c.bin), c.code) << what;
        std::string err = l.err();
        EXPECT_NE(err.find(c.reason), std::string::npos) << what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
    }
    EXPECT_TRUE(l.configs().empty()) << "no viewer was started";
}

// ---------------------------------------------------------------------------------------
// The rules on their own

TEST(LaunchRules, LevelToStartOnAndAfterAZoom)
{
    const struct {
        std::vector<int> levels;
        int start;
        int zoom, status, next;
    } cases[] = {
        {{12, 13, 14}, 13, 13, EXIT_ZOOMIN, 14},
        {{12, 13, 14}, 13, 13, EXIT_ZOOMOUT, 12},
        {{12, 13, 14}, 13, 14, EXIT_ZOOMIN, 14},  // the finest stays
        {{12, 13, 14}, 13, 12, EXIT_ZOOMOUT, 12}, // the coarsest stays
        {{1, 2, 3, 4}, 2, 2, EXIT_ZOOMIN, 3},     // lower middle of an even count
        {{3, 7, 12}, 7, 3, EXIT_ZOOMIN, 7},       // gaps are skipped
        {{3, 7, 12}, 7, 12, EXIT_ZOOMOUT, 7},
        {{3, 7, 12}, 7, 5, EXIT_ZOOMIN, 7},       // a level removed while the viewer ran
        {{3, 7, 12}, 7, 5, EXIT_ZOOMOUT, 3},
        {{5}, 5, 5, EXIT_ZOOMIN, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(startlevel(c.levels), c.start);
        EXPECT_EQ(nextlevel(c.levels, c.zoom, c.status), c.next) << c.zoom << " status " << c.status;
    }
}

TEST(LaunchRules, OnlyAQuickEndWithoutANewPositionCountsAsAFailure)
{
    const struct {
        int before;
        long seconds;
        bool positionkept;
        int after;
    } cases[] = {
        {0, 0, true, 1}, {1, 2, true, 2}, {2, 0, true, 3}, // at once, nothing saved
        {2, 3, true, 0},                                    // used for a while
        {2, 0, false, 0},                                   // a real quick zoom
        {0, 100, false, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(countquickfails(c.before, c.seconds, c.positionkept), c.after)
            << c.before << " " << c.seconds << " " << c.positionkept;
    EXPECT_EQ(QUICKFAILSINAROW, 3);
}

TEST(LaunchRules, PlatformHintOnlyWhereTheFramebufferIsTheReason)
{
    const struct {
        const char *what;
        EndFacts facts;
        bool hint;
    } cases[] = {
        {"desktop with a display", {1, nullptr, true, false, true, true}, true},
        {"no framebuffer at all", {1, nullptr, true, false, false, false}, true},
        {"fbdev named", {1, "fbdev", true, false, false, true}, true},
        {"empty platform is fbdev", {1, "", true, false, false, false}, true},
        {"framebuffer without permission, no display", {1, nullptr, true, false, true, false}, false},
        {"framebuffer opens: the configuration failed", {1, nullptr, true, true, true, true}, false},
        {"configuration unreadable", {1, nullptr, false, false, false, true}, false},
        {"another backend", {1, "headless", true, false, false, true}, false},
        {"another status", {4, nullptr, true, false, false, true}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wantsplatformhint(c.facts), c.hint) << c.what;
}

// ---------------------------------------------------------------------------------------
// Hints and the window's place

TEST(LaunchRules, PlatformHintNamesTheWindowOnlyWhereItCanOpen)
{
    EXPECT_EQ(platformhint("/dev/fb", true),
              "karvo-launch: no usable framebuffer /dev/fb here: KARVO_PLATFORM=sdl shows the map in a desktop "
              "window, KARVO_PLATFORM=headless in a screen file (KARVO_FBDEV)");
    EXPECT_EQ(platformhint("/dev/fb0", false), "karvo-launch: no usable framebuffer /dev/fb0 here: "
                                               "KARVO_PLATFORM=headless shows the map in a screen file (KARVO_FBDEV)");
}

// The hint names the desktop window only where a display is there to open it on (a
// Wayland socket of the test's own) and the build has the window.
TEST(Launcher, NoFramebufferOnADesktopNamesTheOtherBackends)
{
    TempDir runtime("wayland");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::string path = runtime / "wayland-0";
    ASSERT_LT(path.size(), sizeof a.sun_path);
    path.copy(a.sun_path, path.size());
    ASSERT_EQ(bind(sock, (struct sockaddr *)&a, sizeof a), 0) << strerror(errno);
    // The viewer's usage names the backends its build has.
    const bool window = run({programpath("karvo"), "--help"}).out.find("sdl") != std::string::npos;
    const std::string nowayland = "WAYLAND_DISPLAY", wayland = "WAYLAND_DISPLAY=" + path;
    const struct {
        std::vector<std::string> env;
        bool hint, sdl;
    } cases[] = {
        {{"KARVO_PLATFORM", "KARVO_FBDEV=/nonexistent/fb", "DISPLAY", nowayland}, true, false},
        {{"KARVO_PLATFORM", "KARVO_FBDEV=/nonexistent/fb", "DISPLAY", wayland}, true, window},
        {{"KARVO_PLATFORM=headless", "KARVO_FBDEV=/nonexistent/fb", "DISPLAY=:0", wayland}, false, false},
        {{"KARVO_PLATFORM", "KARVO_FBDEV=/dev/null", "DISPLAY=:0", wayland}, false, false}, // it opens
    };
    for (const auto &c : cases) {
        Launch l({12}, {"1"});
        std::vector<std::string> env = c.env;
        env.push_back("SDL_VIDEODRIVER");
        EXPECT_EQ(l.run({l.map()}, "", env), 1);
        std::vector<std::string> err = splitlines(l.err());
        ASSERT_EQ(err.size(), c.hint ? 3u : 2u) << c.env[0] << " " << c.env[3] << ": " << l.err();
        EXPECT_NE(err[1].find("status 1: the configuration file or the framebuffer could not be opened"),
                  std::string::npos);
        if (c.hint) {
            EXPECT_EQ(err[2].find("KARVO_PLATFORM=sdl") != std::string::npos, c.sdl) << err[2];
            EXPECT_NE(err[2].find("KARVO_PLATFORM=headless"), std::string::npos) << err[2];
        }
    }
    close(sock);
}

TEST(Launcher, WindowPositionFileLastsAcrossRestartsAndGoesAtTheEnd)
{
    Launch l({12, 13}, {"2", "3", "0"});
    EXPECT_EQ(l.run({l.map(), "12"}), 0) << l.err();
    std::vector<std::string> windows = splitlines(slurp(l.dir + "/windows"));
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[1], windows[0]);
    EXPECT_EQ(windows[2], windows[0]);
    ASSERT_NE(windows[0], "unset");
    std::string folder = windows[0].substr(0, windows[0].find_last_of('/'));
    EXPECT_NE(folder.find("/karvo-launch-"), std::string::npos) << folder;
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " is left behind";

    // A file the caller names is the caller's: passed on and kept.
    Launch given({12}, {"0"});
    std::string mine = given.dir + "/my-window";
    EXPECT_EQ(given.run({given.map()}, "", {"KARVO_SDL_WINDOW=" + mine}), 0);
    EXPECT_EQ(splitlines(slurp(given.dir + "/windows")), std::vector<std::string>{mine});
    EXPECT_EQ(slurp(mine), "100 200\n");
}

TEST(Launcher, WindowFolderIsPrivate)
{
    Launch l({12}, {"wait"});
    pid_t launcher = l.start({l.map()});
    int status;
    while (slurp(l.dir + "/running").empty()) {
        ASSERT_EQ(waitpid(launcher, &status, WNOHANG), 0) << "the launcher ended early: " << l.err();
        struct timespec t = {0, 10 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    std::string window = splitlines(slurp(l.dir + "/windows")).at(0);
    struct stat st;
    ASSERT_EQ(stat(window.substr(0, window.find_last_of('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    kill(launcher, SIGTERM);
    waitpid(launcher, &status, 0);
    EXPECT_NE(stat(window.c_str(), &st), 0) << "removed when the launcher is stopped";
}

} // namespace
