// The desktop window's backend under SDL's dummy video driver, each case in a child
// process of its own (the backend opens one window per process): keys pressed become pen
// records as the viewer reads them, Escape ends with status 0 and keeps the window's
// position, F12 saves the frame shown, the scale is capped and a bad one refused.
#if __has_include(<SDL.h>)
#include "config/settings.h"
#include "device/platform.h"
#include "device/touch.h"
#include "window/windowkeys.h"
#include "draw/zonegrid.h"
#include "files.h"
#include "harness.h"
#include "map/zones.h"
#include "process.h"
#include "scratch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int W = 480, H = 272;

// Runs body in a child with standard error in errfile; its exit status (body's result
// when it returns), or -1 when the child was killed. A fork of the test itself, not a
// program, since body is this process's own code; waitpid, not waitchild, so that a kill
// is not taken for a status body returned.
int inchild(const std::function<int()> &body, const std::string &errfile)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(errfile.c_str(), "w", stderr))
            _exit(99);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("KARVO_FB_MODE", "480x272", 1);
        exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

char *openscreen()
{
    void *mem = sdlplatform.fbmap(-1, (size_t)W * H * 2);
    return mem == MAP_FAILED ? nullptr : (char *)mem;
}

void presskey(SDL_Scancode code, SDL_Keycode sym)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

// The records of one read of the queue after another, up to n reads; an empty read is a
// record with pen -1.
std::vector<TsEvent> readqueue(int n)
{
    std::vector<TsEvent> got;
    for (int i = 0; i < n; i++) {
        TsEvent ev = {};
        if (sdlplatform.tsread(-1, &ev, sizeof ev) != (ssize_t)sizeof ev)
            ev.pen = -1;
        got.push_back(ev);
    }
    return got;
}

// A complaint for the parent to show, and a failing status.
int complain(const std::string &what)
{
    fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

bool probed, usable;

// SDL's dummy driver may be left out of a build of the library.
bool dummydriver()
{
    if (!probed) {
        TempDir dir("sdlprobe");
        usable = inchild([] { return openscreen() ? 0 : 1; }, dir / "err") == 0;
        probed = true;
    }
    return usable;
}

#define NEED_DUMMY_DRIVER()                                                                  \
    if (!dummydriver())                                                                      \
    GTEST_SKIP() << "SDL's dummy video driver cannot open a window here"

} // namespace

// A press and a release at one pixel, then nothing: what a key's tap must put in the
// queue; a complaint naming what when not.
std::string tapread(const std::vector<TsEvent> &got, const char *what, PenTap *at)
{
    if (got.size() < 3 || got[0].pen != 1 || got[1].pen != 0 || got[2].pen != -1 ||
        got[0].x != got[1].x || got[0].y != got[1].y)
        return std::string("no press and release for ") + what;
    *at = {got[0].x, got[0].y};
    return "";
}

TEST(SdlWindow, PlusTapsTheCentreThenTheZoomButtonEachWhenTheViewerWaits)
{
    NEED_DUMMY_DRIVER();
    TempDir dir("sdlkeys");
    int status = inchild(
        [] {
            char *mem = openscreen();
            if (!mem)
                return complain("no window");
            ScreenWidth = W;
            ScreenHeight = H;
            presskey(SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS);
            // Reads alone, as a drain makes them, give no tap.
            for (const TsEvent &ev : readqueue(4))
                if (ev.pen != -1)
                    return complain("a tap came before the viewer waited");
            sdlplatform.tswait(-1);
            PenTap first = {}, second = {};
            std::string problem = tapread(readqueue(3), "the centre", &first);
            if (!problem.empty())
                return complain(problem);
            if (detect_direction(first.x, first.y, mapmargin) != zonecentre)
                return complain("the first tap is not on the centre");
            // The menu opens: a frame, its drain, the menu's frame; then it waits.
            sdlplatform.fbshown(mem, (size_t)W * H * 2);
            for (const TsEvent &ev : readqueue(2))
                if (ev.pen != -1)
                    return complain("the zoom button was pressed into the menu's drain");
            sdlplatform.fbshown(mem, (size_t)W * H * 2);
            sdlplatform.tswait(-1);
            problem = tapread(readqueue(3), "the zoom button", &second);
            if (!problem.empty())
                return complain(problem);
            if (detect_direction(second.x, second.y, menumargin) != zoominzone)
                return complain("the second tap is not on the zoom in button");
            return 0;
        },
        dir / "err");
    EXPECT_EQ(status, 0) << slurp(dir / "err");
}

TEST(SdlWindow, EscapeEndsWithStatusZeroAndKeepsThePosition)
{
    NEED_DUMMY_DRIVER();
    TempDir dir("sdlplace");
    std::string place = dir / "place";
    ASSERT_TRUE(spill(place, "  123   45 "));
    int status = inchild(
        [&] {
            setenv("KARVO_SDL_WINDOW", place.c_str(), 1);
            if (!openscreen())
                return complain("no window");
            SDL_Window *window = SDL_GetWindowFromID(1);
            int x = 0, y = 0;
            if (window)
                SDL_GetWindowPosition(window, &x, &y);
            if (x != 123 || y != 45)
                return complain("opened at " + std::to_string(x) + "," + std::to_string(y));
            if (window)
                SDL_SetWindowPosition(window, 200, 80);
            presskey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
            readqueue(2);
            return complain("Escape did not end the viewer");
        },
        dir / "err");
    EXPECT_EQ(status, 0) << slurp(dir / "err");
    EXPECT_EQ(slurp(place), "200 80\n");
}

TEST(SdlWindow, F12SavesTheFrameShownBesideTheMapAndSaysWhere)
{
    NEED_DUMMY_DRIVER();
    TempDir dir("sdlframe");
    int status = inchild(
        [&] {
            if (chdir(dir.path.c_str()) != 0)
                return complain("no map folder");
            char *mem = openscreen();
            if (!mem)
                return complain("no window");
            // Red, green and blue thirds.
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    uint16_t p = x < W / 3 ? 0xF800 : x < 2 * W / 3 ? 0x07E0 : 0x001F;
                    mem[2 * (y * W + x)] = (char)(p & 0xFF);
                    mem[2 * (y * W + x) + 1] = (char)(p >> 8);
                }
            sdlplatform.fbshown(mem, (size_t)W * H * 2);
            presskey(SDL_SCANCODE_F12, SDLK_F12);
            readqueue(1);
            presskey(SDL_SCANCODE_F12, SDLK_F12);
            readqueue(1);
            return 0;
        },
        dir / "err");
    ASSERT_EQ(status, 0) << slurp(dir / "err");
    EXPECT_EQ(splitlines(slurp(dir / "err")),
              (std::vector<std::string>{"karvo: frame saved as " + (dir / "karvo-frame-1.png"),
                                        "karvo: frame saved as " + (dir / "karvo-frame-2.png")}));
    gdImagePtr im = readpng(dir / "karvo-frame-1.png");
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(gdImageSX(im), W);
    EXPECT_EQ(gdImageSY(im), H);
    EXPECT_EQ(gdImageGetTrueColorPixel(im, 10, 100), 0xFF0000);
    EXPECT_EQ(gdImageGetTrueColorPixel(im, W / 2, 100), 0x00FF00);
    EXPECT_EQ(gdImageGetTrueColorPixel(im, W - 1, H - 1), 0x0000FF);
    gdImageDestroy(im);
}

TEST(SdlWindow, ScaleIsCappedToTheDisplayAndABadOneRefusedInOneLine)
{
    NEED_DUMMY_DRIVER();
    TempDir dir("sdlscale");
    int status = inchild(
        [] {
            setenv("KARVO_SDL_SCALE", "4", 1);
            if (!openscreen())
                return complain("no window");
            SDL_Rect room;
            SDL_Window *window = SDL_GetWindowFromID(1);
            if (!window || SDL_GetDisplayUsableBounds(0, &room) != 0)
                return complain("no display bounds");
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            if (w > room.w || h > room.h || w % W != 0 || w / W != h / H)
                return complain("window " + std::to_string(w) + "x" + std::to_string(h) +
                                " on a display of " + std::to_string(room.w) + "x" +
                                std::to_string(room.h));
            int scale = w / W;
            if (scale < 4 && W * (scale + 1) <= room.w && H * (scale + 1) <= room.h)
                return complain("window smaller than the display allows");
            return 0;
        },
        dir / "err");
    EXPECT_EQ(status, 0) << slurp(dir / "err");

    for (const char *bad : {"0", "5", "2x", "big"}) {
        status = inchild(
            [bad] {
                setenv("KARVO_SDL_SCALE", bad, 1);
                return openscreen() ? 1 : 0;
            },
            dir / "err");
        EXPECT_EQ(status, 0) << bad;
        EXPECT_EQ(slurp(dir / "err"), std::string("karvo: KARVO_SDL_SCALE=") + bad +
                                          " is no window scale (1 to 4)\n");
    }
}

// Another X client destroying the window (xdotool windowclose, XDestroyWindow) is a
// close: the viewer ends with status 0, not with Xlib's BadWindow and status 1. The real
// viewer on a private X server of its own.
TEST(SdlWindow, AWindowDestroyedFromOutsideEndsWithStatusZero)
{
    if (!succeeds({"sh", "-c", "command -v Xvfb && command -v xdotool"}))
        GTEST_SKIP() << "no Xvfb or xdotool here (Debian: xvfb, xdotool)";
    MapDir map("xclose");
    map.writeconfig({{"screenrecord", "0"}});
    map.writegrid(10, 100, 200, 4, 3);
    // Xvfb names the free display it took on descriptor 3; the window is found by its title.
    Result r = run({"/bin/sh", "-c", R"(cd "$0" || exit 9
        Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>display 2>xvfb.log & xvfb=$!
        n=0; until [ -s display ] || [ $n -ge 100 ]; do sleep 0.1; n=$((n + 1)); done
        export DISPLAY=:$(cat display) KARVO_PLATFORM=sdl
        # In the sanitizer build: what the X driver's D-Bus library keeps at the exit is
        # not the viewer's leak.
        echo leak:libdbus-1.so >lsan.supp
        LSAN_OPTIONS=suppressions=$PWD/lsan.supp "$1" config.txt >/dev/null 2>viewer.err & viewer=$!
        n=0; until w=$(xdotool search --name testmap) || [ $n -ge 100 ]; do sleep 0.1; n=$((n + 1)); done
        xdotool windowclose "$w"
        wait "$viewer"; status=$?
        kill "$xvfb"; wait "$xvfb"
        echo "$status")",
                    map.dir, binpath("karvo")});
    EXPECT_EQ(r.out, "0\n") << r.err << map.readfile("viewer.err") << map.readfile("xvfb.log");
}
#else
#include <gtest/gtest.h>

TEST(SdlWindow, NeedsSdl) { GTEST_SKIP() << "built without SDL"; }
#endif
