// karvo-tap end to end: the real viewer headless in a generated map directory, touched
// only through the tool, its flushes counted by the map folder's ./screenshot.sh.
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include "lockstep.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Result tap(const MapDir &map, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"karvo-tap", map.path("ts.fifo")};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
}

} // namespace

TEST(Tap, ATapActsOnceOnTheStartScreenAndOnceAtTheEdge)
{
    MapDir map("tap");
    map.writeconfig({{"xtiles", "8"}, {"ytiles", "6"}, {"debug", "1"}, {"xvpstart", "300"}, {"yvpstart", "300"}});
    map.writegrid(10, 100, 200, 8, 6);
    Viewer v(map);
    ASSERT_TRUE(v.waitfor(3)) << v.err(); // the start-up screen

    // Written at once, before the viewer waits: the tool waits for it.
    Result r = tap(map, {"240", "136"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(v.waitready(), 4) << "one map pass and nothing more";
    r = tap(map, {"470", "136"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(v.waitready(), 6) << "the cross and one pass";
    auto seen = viewports(v.err());
    ASSERT_EQ(seen.size(), 2u) << v.err();
    EXPECT_EQ(seen[1].first, seen[0].first + 20);
    EXPECT_EQ(seen[1].second, seen[0].second);
}

TEST(Tap, AHeldPressOpensTheMenuAndItsReleaseClosesIt)
{
    MapDir map("taphold");
    map.writeconfig({{"xtiles", "8"}, {"ytiles", "6"}});
    map.writegrid(10, 100, 200, 8, 6);
    Viewer v(map);
    int first = v.passinfoscreen();
    ASSERT_GT(first, 0) << v.err();
    ASSERT_EQ(v.waitready(), first);

    // Held well past the menu's frame, its pause and its drain, which drops a release that
    // comes before it ends, even on an emulated ARM core under the suite's load.
    Result r = tap(map, {"240", "136", "--hold", "1.5", "--screen", map.path("fb.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Back where it was: the press's cross, the menu, the release's cross on "Exit Menue"
    // and the menu's flush after it, the plain view and the next pass; the tool came back
    // with that last frame shown.
    std::string shown = map.readfile("fb.raw");
    int last = v.waitready();
    EXPECT_EQ(last, first + 6);
    EXPECT_EQ(v.frame(last), v.frame(first));
    EXPECT_EQ(shown, map.readfile("frames/" + std::to_string(last) + ".raw"));
}

TEST(Tap, WithoutAViewerItSaysSoAndWrongArgumentsGiveTheUsage)
{
    TempDir dir("tapnone");
    ASSERT_EQ(mkfifo((dir / "ts.fifo").c_str(), 0600), 0);
    Result r = run({"karvo-tap", dir / "ts.fifo", "1", "2", "--timeout", "0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "karvo-tap: no viewer waited for a touch on " + dir / "ts.fifo" + " within 0.3 s\n");
    for (std::vector<std::string> wrong : std::vector<std::vector<std::string>>{
             {"f", "1"}, {"f", "1", "-2"}, {"f", "1", "2", "--hold"}, {"f", "1", "2", "--hold", "x"},
             {"f", "1", "2", "--drag", "3"}, {"f", "1", "2", "--bogus"}}) {
        wrong.insert(wrong.begin(), "karvo-tap");
        Result w = run(wrong);
        EXPECT_EQ(w.status, 2) << wrong.size();
        EXPECT_NE(w.err, "") << wrong.size();
    }
}

TEST(Tap, OnlyAFifoIsTouchedAndOnlyAScreenFileIsRead)
{
    TempDir dir("tapfiles");
    ASSERT_EQ(mkfifo((dir / "ts.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "screen.fifo").c_str(), 0600), 0);
    ASSERT_TRUE(spill(dir / "empty", ""));
    ASSERT_EQ(symlink((dir / "ts.fifo").c_str(), (dir / "link.fifo").c_str()), 0);
    const std::string notfifo = ": not a FIFO (the viewer's touchscreen is one)\n";
    const std::string notscreen = " is not a screen file (a regular file of at most 536870912 bytes)\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // A file in the FIFO's place would take the probes and the touch.
        {{dir / "empty", "1", "2"}, "karvo-tap: cannot open " + dir / "empty" + notfifo},
        {{"/dev/null", "1", "2"}, "karvo-tap: cannot open /dev/null" + notfifo},
        // A FIFO as the screen would block the first read past any timeout, a device
        // would never end: both are refused before anything is touched.
        {{dir / "ts.fifo", "1", "2", "--screen", dir / "screen.fifo"}, "karvo-tap: " + dir / "screen.fifo" + notscreen},
        {{dir / "ts.fifo", "1", "2", "--screen", "/dev/zero"}, "karvo-tap: /dev/zero" + notscreen},
        // A link to the FIFO is the FIFO; a screen file still to come is no fault.
        {{dir / "link.fifo", "1", "2", "--screen", dir / "none.raw"},
         "karvo-tap: no viewer waited for a touch on " + dir / "link.fifo" + " within 0.3 s\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"/usr/bin/timeout", "5", programpath("karvo-tap")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--timeout", "0.3"});
        Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(dir / "empty"), "");
}

TEST(Tap, ADragAcrossTheWholeRangeHeldForAnHourStaysOnItsLine)
{
    // 180 000 steps of 32 767 pixels: far beyond what 32-bit products hold.
    const struct {
        int x, y, x2, y2;
        long i, steps;
        int wantx, wanty;
    } cases[] = {
        {0, 0, 32767, 32767, 180000, 180000, 32767, 32767},
        {0, 32767, 32767, 0, 179999, 180000, 32766, 1},
        {32767, 0, 0, 32767, 90000, 180000, 16384, 16383},
        {10, 20, 13, 20, 1, 2, 11, 20},
        {13, 20, 10, 20, 1, 2, 12, 20},
        {5, 5, 5, 5, 7, 9, 5, 5},
    };
    for (const auto &c : cases) {
        int x, y;
        movepoint(c.x, c.y, c.x2, c.y2, c.i, c.steps, &x, &y);
        EXPECT_EQ(x, c.wantx) << c.x << "," << c.y << " to " << c.x2 << "," << c.y2 << " step " << c.i;
        EXPECT_EQ(y, c.wanty) << c.x << "," << c.y << " to " << c.x2 << "," << c.y2 << " step " << c.i;
    }
}
