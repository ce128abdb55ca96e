// A scripted scroll across the real USGS zoom-16 tree with the default cache of 9 tiles and
// a 20-pixel step, evictions and two debug switches included: every frame, every line on
// standard output and standard error must be what the viewer gave before the tile cache
// learnt to hand back tiles and the waits learnt to sleep. The expectation was recorded
// once from the last build without those changes and is kept in tests/expected/; it is
// never written by a normal run.
//
// Recording (only from a build of the old code, and reviewed before it is committed):
//   KARVO_RECORD_WITH=/path/to/old/build ./serpentine_test
#include "files.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string realtree = KARVO_SOURCE_DIR "/../shared/maps/usgs-whitney/16";
const std::string expected = KARVO_SOURCE_DIR "/tests/expected/usgs16-serpentine";

const int right[2] = {470, 136}, left[2] = {10, 136}, down[2] = {240, 260}, downright[2] = {470, 260};
const int centre[2] = {240, 136}, debugbutton[2] = {240, 224};

// FNV-1a over a frame file: enough to tell two frames apart, small enough to keep.
uint64_t framehash(const std::string &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// Touches in a map pass and waits for its cross and the next pass.
bool scroll(Viewer &v, const int at[2], int times)
{
    for (int i = 0; i < times; i++)
        if (v.tap(at[0], at[1]) < 0 || v.waitframe() < 0)
            return false;
    return true;
}

// Opens the main menu and touches "Debug on/off"; the menu's frames follow until the next
// map pass is on the screen and the viewer falls quiet.
bool switchdebug(Viewer &v)
{
    if (v.tap(centre[0], centre[1]) < 0 || v.waitready() < 0 || v.tap(debugbutton[0], debugbutton[1]) < 0)
        return false;
    while (v.waitframe(1.0) > 0) {
    }
    return v.running();
}

struct Recorded {
    std::string out, err, frames;
};

// The script from the information screen on; program is the viewer to run.
Recorded runscript(const std::string &program)
{
    MapDir map("serpentine");
    map.writeconfig({{"xtiles", "12"}, {"ytiles", "10"}, {"zoomlevel", "16"}, {"toplefttile_x", "11228"},
                     {"toplefttile_y", "25600"}, {"debug", "1"}, {"cachemaxtiles", "9"}, {"scrollstep", "20"}});
    fs::create_directory_symlink(realtree, map.path("16"));
    Viewer v(map, {"config.txt"}, "480x272", {}, {}, program);
    Recorded run;
    bool done = v.passinfoscreen() > 0 && scroll(v, right, 30) && scroll(v, down, 12) && switchdebug(v) &&
                scroll(v, left, 30) && switchdebug(v) && scroll(v, down, 12) && scroll(v, downright, 20);
    EXPECT_TRUE(done) << "the script stopped at frame " << v.lastframe() << "\n" << v.err();
    // Flush 1 shows the back buffer as it was allocated, before the start clears it.
    std::ostringstream frames;
    for (int n = 2; n <= v.lastframe(); n++) {
        char line[64];
        snprintf(line, sizeof line, "%d %016llx\n", n,
                 (unsigned long long)framehash(map.readfile("frames/" + std::to_string(n) + ".raw")));
        frames << line;
    }
    run.frames = frames.str();
    run.out = v.out();
    run.err = v.err();
    return run;
}

// The first line where two texts differ, for a readable failure.
std::string firstdifference(const std::string &want, const std::string &got)
{
    std::vector<std::string> a = splitlines(want), b = splitlines(got);
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        std::string x = i < a.size() ? a[i] : "(end)", y = i < b.size() ? b[i] : "(end)";
        if (x != y)
            return "line " + std::to_string(i + 1) + ": expected \"" + x + "\", got \"" + y + "\"";
    }
    return "";
}

TEST(Serpentine, FramesAndLinesOfAScrollAcrossTheRealTreeAreAsBefore)
{
    if (!fs::exists(realtree))
        GTEST_SKIP() << "no real tile tree at " << realtree;
    if (const char *old = getenv("KARVO_RECORD_WITH")) {
        Recorded run = runscript(fs::relative(fs::path(old) / "karvo", KARVO_BIN_DIR).string());
        std::ofstream(expected + ".frames", std::ios::binary) << run.frames;
        std::ofstream(expected + ".out", std::ios::binary) << run.out;
        std::ofstream(expected + ".err", std::ios::binary) << run.err;
        GTEST_SKIP() << "recorded " << expected << ".* with " << old;
    }
    std::string frames = slurp(expected + ".frames"), out = slurp(expected + ".out"), err = slurp(expected + ".err");
    ASSERT_FALSE(frames.empty() || out.empty() || err.empty()) << "missing expectation " << expected << ".*";
    Recorded run = runscript("karvo");
    EXPECT_TRUE(run.frames == frames) << "frames, " << firstdifference(frames, run.frames);
    EXPECT_TRUE(run.out == out) << "standard output, " << firstdifference(out, run.out);
    EXPECT_TRUE(run.err == err) << "standard error, " << firstdifference(err, run.err);
}

} // namespace
