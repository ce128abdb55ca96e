// The framebuffer: colour rules, the back buffer, flushing with the screenshot hook, and
// the failures of opening the device, seen from the real program.
#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/fbrender.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each channel keeps its top bits: 0x1E90FF gives red 0x1E >> 3 = 3, green 0x90 >> 2 = 36 and blue
// 0xFF >> 3 = 31, packed as 0x1C9F. The rows with 0x7F and 0xFF in the top byte show that it never
// reaches the result.
TEST(Colours, Rgb565PackingDropsLowBitsAndAlpha)
{
    struct {
        uint32_t in;
        uint16_t out;
    } cases[] = {{0xFFFFFF, 0xFFFF}, {0xFF0000, 0xF800}, {0x00FF00, 0x07E0}, {0x0000FF, 0x001F},
                 {0x1E90FF, 0x1C9F}, {0xA9A9A9, 0xAD55}, {0x7F000000, 0x0000}, {0xFFFACD, 0xFFD9},
                 {0xFFFFFACD, 0xFFD9}};
    for (auto &c : cases)
        EXPECT_EQ(rgb565(c.in), c.out) << std::hex << c.in;
}

TEST(Colours, ColorFromComponents)
{
    EXPECT_EQ(Color(255, 255, 255), 0xFFFF);
    // 8, 4 and 8 are the smallest components that survive the packing, so each sets just the
    // lowest bit of its field.
    EXPECT_EQ(Color(8, 4, 8), 0x0821);
    // Steps of 17 run from 0 to 255 with both ends included.
    for (int v = 0; v < 256; v += 17)
        EXPECT_EQ(Color(v, 255 - v, v / 2), rgb565((v << 16) | ((255 - v) << 8) | (v / 2)));
}

// Points the renderer's globals at memory owned by the fixture, so drawing and flushing need no
// device. The globals hold raw pointers into the vectors: a test must not resize these after
// SetUp.
class BackBuffer : public testing::Test {
protected:
    std::vector<char> back, screen;
    void SetUp() override
    {
        vinfo.xres = 8;
        vinfo.yres = 4;
        vinfo.bits_per_pixel = 16;
        // Two bytes per pixel, 64 in all; it must agree with the sizes and depth set above.
        screensize = 8 * 4 * 2;
        // 0x55 marks bytes that no drawing has touched.
        back.assign(screensize, 0x55);
        screen.assign(screensize, 0);
        fbbackp = back.data();
        fbp = screen.data();
        screenrecord = 0;
    }
};

TEST_F(BackBuffer, PixelsAreStoredLowByteFirst)
{
    // Pixel (1, 0) starts at byte 2 and the last one, (7, 3), is number 31 at byte 62, which is
    // screensize - 2.
    FbRender_PutPixel(1, 0, 0xF800);
    EXPECT_EQ((unsigned char)back[2], 0x00);
    EXPECT_EQ((unsigned char)back[3], 0xF8);
    FbRender_PutPixel(7, 3, 0x1234);
    EXPECT_EQ((unsigned char)back[screensize - 2], 0x34);
}

TEST_F(BackBuffer, ClearFillsWholeRowsAndFlushCopiesEverything)
{
    // The arguments are first row and number of rows. A row takes 16 bytes, so rows 1 and 2 are
    // bytes 16 to 47, and the rows on both sides must keep their 0x55.
    FbRender_Clear(1, 2, 0xABCD);
    for (unsigned long i = 0; i < screensize; i += 2) {
        bool inside = i >= 16 && i < 48;
        EXPECT_EQ((unsigned char)back[i], inside ? 0xCD : 0x55) << i;
    }
    FbRender_Clear(0, vinfo.yres, 0);
    FbRender_Flush();
    EXPECT_EQ(screen, std::vector<char>(screensize, 0));
}

TEST_F(BackBuffer, ScrollMovesRunsOfScreenHeightPixels)
{
    // A run is 4 pixels here although a row has 8, so a scroll that counted in xres would fail.
    ScreenHeight = 4;
    // Each pixel holds its own index, so a moved value tells where it came from.
    for (int i = 0; i < 32; i++)
        storepixel(&back[2 * i], (uint16_t)i);
    // A plain forward copy would fail: pixel 4 would already hold 0 when it is copied to pixel 8,
    // which must receive 4.
    FbRender_Scroll(1, 0, 3); // overlapping: pixels 0..11 to 4..15
    for (int i = 4; i < 16; i++)
        EXPECT_EQ(loadpixel(&back[2 * i]), i - 4);
}

TEST_F(BackBuffer, EveryFlushIsCountedAndRecordedOnlyWithScreenrecord1)
{
    TempDir dir("flush", true);
    {
        // The inner scope closes the stream, so the script is completely written and no longer
        // open for writing when a flush runs it.
        std::ofstream script("screenshot.sh");
        // Logs the number of arguments and the first one, the flush counter, as in "1 7".
        script << "#!/bin/sh\necho \"$# $1\" >> shots.log\n";
    }
    chmod("screenshot.sh", 0755);
    // The counter is the process's: earlier tests in this binary may have flushed.
    screenrecord = 1;
    FbRender_Flush();
    std::string first;
    std::getline(std::ifstream("shots.log"), first);
    // Skips the "1 " before the counter.
    int base = atoi(first.c_str() + 2);
    screenrecord = 0;
    // Three more flushes follow, with 0, 2 and 1. All raise the counter but only the last is
    // logged: a base of 7 gives the lines "1 7" and "1 10".
    FbRender_Flush();
    screenrecord = 2;
    FbRender_Flush();
    screenrecord = 1;
    FbRender_Flush();
    std::stringstream log;
    log << std::ifstream("shots.log").rdbuf();
    EXPECT_EQ(log.str(), "1 " + std::to_string(base) + "\n1 " + std::to_string(base + 3) + "\n");
}

// The real program: start-up statuses and messages.
struct OpenCase {
    const char *what;
    // The entry "FILE" is a placeholder that the test replaces, since the map directory's path is
    // known only at run time.
    std::vector<std::string> env;
    std::map<std::string, std::string> config;
    std::string mode;
    int status;
    const char *stream; // "out" or "err"
    // Only has to occur somewhere in the stream; other output may surround it.
    std::string message;
};

// The instantiated cases run as suite "Failures/Startup", so the plain Startup tests below do not
// clash with this fixture class.
class Startup : public testing::TestWithParam<OpenCase> {};

TEST_P(Startup, EndsWithItsStatusAndMessage)
{
    const OpenCase &c = GetParam();
    MapDir map("startup");
    map.writeconfig(c.config);
    std::vector<std::string> env;
    for (auto &e : c.env)
        env.push_back(e == "FILE" ? "KARVO_FBDEV=" + map.path("config.txt") : e);
    Viewer v(map, {"config.txt"}, c.mode, env);
    EXPECT_EQ(v.waitexit(), c.status) << c.what;
    std::string text = std::string(c.stream) == "out" ? v.out() : v.err();
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
}

// An ordinary file can be opened but does not answer the framebuffer query, hence 2 instead of 1.
// The last case has two errors at once, and its status shows which check comes first. Cases are
// named by index because the descriptions contain spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Failures, Startup,
    testing::Values(
        OpenCase{"missing framebuffer", {"KARVO_PLATFORM=fbdev", "KARVO_FBDEV=/nonexistent/fb"}, {},
                 "480x272", 1, "out", "Error: could not open framebuffer device.\n"},
        OpenCase{"a file that is not a framebuffer", {"KARVO_PLATFORM=fbdev", "FILE"}, {}, "480x272",
                 2, "out", "Fout bij het lezen van de vaste informatie.\n"},
        OpenCase{"unknown backend", {"KARVO_PLATFORM=vga"}, {}, "480x272", EXIT_PLATFORM, "err",
                 "KARVO_PLATFORM=vga"},
        OpenCase{"screen larger than the framebuffer", {}, {}, "320x240", EXIT_SCREENFIT, "err",
                 "screenwidth=480 screenheight=272"},
        OpenCase{"tile size 0", {}, {{"xtilesize", "0"}}, "480x272", EXIT_GEOMETRY, "err",
                 "xtilesize=0"},
        OpenCase{"geometry checked before the screen", {"KARVO_PLATFORM=fbdev", "KARVO_FBDEV=/nonexistent/fb"}, {{"xtiles", "0"}}, "480x272", EXIT_GEOMETRY, "err", "xtiles=0"}),
    [](const testing::TestParamInfo<OpenCase> &p) { return "case" + std::to_string(p.index); });

// A headless screen file that cannot be opened is named on standard error after the
// device's line; without KARVO_FBDEV the line says so and how to name one. The device's
// own path stays as it was: its line alone. The default path is tried in a private mount
// namespace where /dev is an empty read-only folder, so that no test makes a /dev/fb.
TEST(Startup, AScreenFileThatCannotBeOpenedIsNamed)
{
    // unshare -r maps the user to root in a new user namespace, which allows the mount without
    // privileges. The command appended to this prefix arrives as $0 and its arguments as $@; exec
    // then puts it in the shell's place.
    const std::vector<std::string> nodev = {"unshare", "-r", "-m", "sh", "-c",
                                            "mount -t tmpfs -o ro karvo /dev && exec \"$0\" \"$@\""};
    const struct {
        const char *what;
        std::vector<std::string> env, prefix;
        std::string err;
    } cases[] = {
        {"headless, KARVO_FBDEV in a missing folder",
         {"KARVO_FBDEV=/nonexistent/fb"},
         {},
         "karvo: the screen file /nonexistent/fb (KARVO_FBDEV) cannot be opened: No such file or directory\n"},
        {"the device's framebuffer", {"KARVO_PLATFORM=fbdev", "KARVO_FBDEV=/nonexistent/fb"}, {}, ""},
        {"headless without KARVO_FBDEV", // last: it skips where there is no namespace
         {"KARVO_FBDEV="},
         nodev,
         "karvo: no screen file for KARVO_PLATFORM=headless: KARVO_FBDEV is not set, and the device's /dev/fb "
         "cannot be opened (Read-only file system); KARVO_FBDEV=FILE shows the map in FILE, made when missing\n"},
    };
    for (const auto &c : cases) {
        // Tries the prefix with a harmless command first, so a system that forbids namespaces
        // skips the case instead of failing it.
        std::vector<std::string> probe = c.prefix;
        probe.push_back("true");
        if (!c.prefix.empty() && !succeeds(probe))
            GTEST_SKIP() << c.what << ": no private mount namespace here (unshare -r -m) to hide /dev in";
        MapDir map("noscreen");
        map.writeconfig();
        Viewer v(map, {"config.txt"}, "480x272", c.env, c.prefix);
        EXPECT_EQ(v.waitexit(), 1) << c.what << ": " << v.err();
        EXPECT_NE(v.out().find("Error: could not open framebuffer device.\n"), std::string::npos) << c.what;
        // Compares the whole stream, so the empty string of the device case proves that nothing
        // was added.
        EXPECT_EQ(v.err(), c.err) << c.what;
    }
}

TEST(Startup, MissingConfigurationNamesThePath)
{
    MapDir map("noconfig");
    // No configuration was written, and the message must repeat the name just as it was given.
    Viewer v(map, {"nothere.txt"});
    EXPECT_EQ(v.waitexit(), 1);
    EXPECT_EQ(v.err(), "could not open nothere.txt\n");
}

TEST(Startup, HeadlessScreenIsReadBackByAnotherProcess)
{
    MapDir map("readback");
    map.writeconfig();
    Viewer v(map);
    ASSERT_TRUE(v.waitfor(3)) << v.err();
    EXPECT_NE(v.out().find("480x272, 16bpp\n"), std::string::npos);
    EXPECT_NE(v.out().find("De framebuffer device is succesvol gemapped in het geheugen.\n"),
              std::string::npos);
    // The information screen stays until a touch: the screen file holds it now.
    std::string png = map.path("shot.png");
    // The viewer is still running while the converter reads its screen file.
    ASSERT_EQ(run({"karvo-fb2png", map.path("fb.raw"), "480", "272", png}).status, 0);
    FILE *f = fopen(png.c_str(), "rb");
    ASSERT_TRUE(f);
    gdImagePtr im = gdImageCreateFromPng(f);
    fclose(f);
    ASSERT_TRUE(im);
    std::vector<uint16_t> frame = v.frame(3);
    int differing = 0, lit = 0;
    for (int y = 0; y < 272; y++)
        for (int x = 0; x < 480; x++) {
            uint16_t p = frame[y * 480 + x];
            lit += p != 0;
            // Packing the PNG's colour again must return the exact 16-bit pixel, so the conversion
            // may not disturb the bits that rgb565 keeps.
            differing += rgb565((uint32_t)gdImageGetTrueColorPixel(im, x, y)) != p;
        }
    gdImageDestroy(im);
    EXPECT_EQ(differing, 0);
    // Without this check, two entirely black pictures would pass as equal.
    EXPECT_GT(lit, 100); // the text of the information screen is there
}

} // namespace
