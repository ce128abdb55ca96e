// The desktop window without a display: told from the environment before SDL starts, and
// said in one line by the viewer and the launcher, which then end instead of waiting for a
// touch in a window nobody sees.
#include "config/exitstatus.h"
#include "window/display.h"
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A listening unix socket at path, as a Wayland compositor's; closed at the end.
struct Socket {
    int fd = -1;
    explicit Socket(const std::string &path)
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path)
            return;
        path.copy(a.sun_path, path.size());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The variables nodisplay() reads, set for one case and put back afterwards.
struct Env {
    std::vector<std::pair<std::string, std::string>> saved;
    const std::vector<const char *> names = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"};
    Env()
    {
        for (const char *n : names) {
            const char *v = getenv(n);
            saved.push_back({n, v ? std::string("=") + v : ""});
            unsetenv(n);
        }
    }
    ~Env()
    {
        for (const auto &s : saved) {
            if (s.second.empty())
                unsetenv(s.first.c_str());
            else
                setenv(s.first.c_str(), s.second.c_str() + 1, 1);
        }
    }
};

// A display number no X server of this machine has: no socket for it in /tmp/.X11-unix.
std::string freedisplay()
{
    for (int n = 8917;; n++)
        if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
            return ":" + std::to_string(n);
}

} // namespace

TEST(DesktopWindow, NoDisplayIsToldFromTheEnvironment)
{
    TempDir tmp("display");
    Socket wayland(tmp / "wayland-0");
    ASSERT_GE(wayland.fd, 0);
    std::string x = freedisplay();
    const struct {
        const char *what;
        std::vector<std::pair<const char *, std::string>> set;
        std::string why; // "" when a display may be there
    } cases[] = {
        {"nothing set", {}, "DISPLAY and WAYLAND_DISPLAY are unset"},
        {"empty values are unset", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "DISPLAY and WAYLAND_DISPLAY are unset"},
        {"a local X display without its server", {{"DISPLAY", x + ".0"}},
         "DISPLAY=" + x + ".0 names no X server here (no /tmp/.X11-unix/X" + x.substr(1) + ")"},
        {"a remote X display cannot be checked", {{"DISPLAY", "mapserver:0"}}, ""},
        {"Wayland socket by its path", {{"WAYLAND_DISPLAY", tmp / "wayland-0"}}, ""},
        {"Wayland socket in the runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", tmp.path}}, ""},
        {"Wayland name without a runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}},
         "WAYLAND_DISPLAY=wayland-0 names no Wayland socket"},
        {"a plain file is no socket", {{"WAYLAND_DISPLAY", tmp / "plain"}},
         "WAYLAND_DISPLAY=" + tmp / "plain" + " names no Wayland socket"},
        {"both missing", {{"DISPLAY", x}, {"WAYLAND_DISPLAY", "gone"}, {"XDG_RUNTIME_DIR", tmp.path}},
         "DISPLAY=" + x + " names no X server here (no /tmp/.X11-unix/X" + x.substr(1) +
             "), WAYLAND_DISPLAY=gone names no Wayland socket"},
        {"Wayland there, X not", {{"DISPLAY", x}, {"WAYLAND_DISPLAY", tmp / "wayland-0"}}, ""},
        {"a driver asked for", {{"SDL_VIDEODRIVER", "dummy"}}, ""},
    };
    ASSERT_TRUE(writetext(tmp / "plain", "", 0644));
    for (const auto &c : cases) {
        Env env;
        for (const auto &s : c.set)
            setenv(s.first, s.second.c_str(), 1);
        EXPECT_EQ(nodisplay(), c.why) << c.what;
    }
}

// The viewer and the launcher, as a user runs them after the launcher's old hint: one line
// on standard error naming the way that works, nothing else, status 9.
TEST(DesktopWindow, ViewerAndLauncherWithoutDisplaySayItInOneLineAndEnd)
{
    MapDir map("nodisplay");
    map.writeconfig({}, "config-12.txt");
    std::vector<std::string> env = {"KARVO_PLATFORM=sdl", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                    "KARVO_BIN"};
    Result viewer = run({binpath("karvo"), map.path("config-12.txt")}, env);
    if (viewer.status == EXIT_PLATFORM)
        GTEST_SKIP() << "this build has no desktop window (KARVO_SDL)";
    const struct {
        const char *program;
        Result r;
    } runs[] = {
        {"karvo", viewer},
        {"karvo-launch", run({binpath("karvo-launch"), map.dir}, env)},
    };
    for (const auto &c : runs) {
        EXPECT_EQ(c.r.status, EXIT_NODISPLAY) << c.program << ": " << c.r.err;
        EXPECT_EQ(c.r.out, "") << c.program;
        EXPECT_EQ(c.r.err, std::string(c.program) +
                               ": no display for the desktop window (KARVO_PLATFORM=sdl): DISPLAY and "
                               "WAYLAND_DISPLAY are unset; KARVO_PLATFORM=headless shows the map in a "
                               "screen file (KARVO_FBDEV)\n");
    }
    EXPECT_STREQ(exitmeaning(EXIT_NODISPLAY), "no display for the desktop window");
}
