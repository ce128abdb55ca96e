// The ARM viewer against the native one: both run headless on the same generated map and
// get the same scripted touches; every frame either shows must be the same, byte for byte.
// Built only into cross builds, which name the native viewer (KARVO_NATIVE_KARVO).
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The touches, each acted on by a map pass or a screen: a step right and one down, the
// main menu from the centre, Geo-Coords (the latitude and longitude under the finger are
// the viewer's own double arithmetic) and three points for it.
struct Step {
    int x, y;
};
const Step steps[] = {{470, 136}, {240, 262}, {240, 136}, {240, 48}, {200, 150}, {150, 90}, {5, 5}};

// Runs the script on a fresh copy of the map, the viewer started behind prefix. Returns
// the frames in order, each as its raw bytes.
std::vector<std::string> runscript(const std::string &tag, const std::vector<std::string> &prefix)
{
    MapDir map(tag);
    map.writeconfig({{"xtiles", "4"}, {"debug", "1"}});
    map.writegrid(10, 100, 200, 4, 3);
    map.writefile("geopos.txt", "49.764000 10.440000");
    Viewer v(map, {"config.txt"}, "480x272", {"KARVO_NATIVE=" KARVO_NATIVE_KARVO}, prefix);
    std::vector<std::string> frames;
    int n = v.passinfoscreen();
    EXPECT_GT(n, 0) << tag << ": " << v.err();
    if (n <= 0)
        return frames;
    for (const Step &s : steps) {
        if (v.tap(s.x, s.y) < 0)
            break;
        while (v.waitframe(1.5) > 0) {
        }
    }
    for (int i = 1; i <= v.lastframe(); i++)
        frames.push_back(map.readfile("frames/" + std::to_string(i) + ".raw"));
    return frames;
}

TEST(CrossFrames, TheArmViewerShowsTheNativeViewersFramesForTheSameTouches)
{
    // The harness runs the viewer of this build (ARM, under the emulator); the native one
    // is run in its place through the command prefix.
    std::vector<std::string> arm = runscript("arm", {});
    std::vector<std::string> native = runscript("native", {"sh", "-c", "exec \"$KARVO_NATIVE\" \"$@\""});
    ASSERT_GT(native.size(), 10u) << "the script shows too few frames to compare";
    ASSERT_EQ(arm.size(), native.size());
    for (size_t i = 0; i < arm.size(); i++)
        EXPECT_TRUE(arm[i] == native[i]) << "frame " << i + 1 << " differs";
}

} // namespace
