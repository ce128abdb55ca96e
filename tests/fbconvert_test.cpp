// Framebuffers unlike the device's: padded rows and other pixel formats are converted by
// the flush, what cannot be shown is refused at start, and the device's own RGB565 screen
// is still copied as it was.
#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/fbconvert.h"
#include "device/fbrender.h"
#include "devframe.h"
#include "files.h"
#include "harness.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One pixel format and row layout, from which describe() fills the two structures a driver
// reports. The constants and cases below initialise it by position, so the order of its fields
// matters: what a list leaves out defaults to packed true-colour pixels with nothing nonstandard.
struct Screen {
    unsigned bpp;
    fb_bitfield red, green, blue, transp;
    unsigned linelength; // 0: as the driver leaves it unset
    unsigned visual = FB_VISUAL_TRUECOLOR;
    unsigned type = FB_TYPE_PACKED_PIXELS;
    unsigned nonstd = 0;
};

// Both structures are zeroed first, so whatever is not set here reads as 0. The height is always 4
// rows; tests that convert another number of rows pass their own height to fblength and fbconvert.
void describe(const Screen &s, unsigned width, fb_fix_screeninfo *fix, fb_var_screeninfo *var)
{
    *fix = {};
    *var = {};
    fix->type = s.type;
    fix->visual = s.visual;
    fix->line_length = s.linelength;
    var->xres = width;
    var->yres = 4;
    var->bits_per_pixel = s.bpp;
    var->red = s.red;
    var->green = s.green;
    var->blue = s.blue;
    var->transp = s.transp;
    var->nonstd = s.nonstd;
}

// A colour field of length 0, which means the pixel has no bits for that channel. It stands for a
// missing alpha channel and, in the cases below, for a driver that reports no colour fields.
const fb_bitfield none = {0, 0, 0};
// Each field is {offset, length, msb_right}, with the offset counted from the pixel's lowest bit:
// red at 11 with 5 bits covers 0xF800.
const Screen rgb565 = {16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, none, 0};
const Screen bgr565 = {16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}, none, 0};
const Screen rgb555 = {16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, none, 0};
const Screen rgb888 = {24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, none, 0};
const Screen bgr888 = {24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, none, 0};
const Screen xrgb8888 = {32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, none, 0};
const Screen xbgr8888 = {32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, none, 0};
// The one format here with alpha bits; the conversion must fill them with ones, so black becomes
// 0xFF000000.
const Screen argb8888 = {32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {24, 8, 0}, 0};

// Takes the screen by value, so the shared constants keep their unset line length.
Screen withline(Screen s, unsigned linelength)
{
    s.linelength = linelength;
    return s;
}

// Expected answers for one screen from two functions. A screen with plain false and no refusal is
// the one that needs converting.
struct FormatCase {
    const char *what;
    Screen screen;
    bool plain;
    // Only a part of the expected message, since it is searched for inside the text fblayout
    // returns.
    const char *refusal; // nullptr: shown
};

TEST(FramebufferFormats, TheDevicesScreenIsCopiedOthersConvertedOrRefused)
{
    Screen plainbits = rgb565;
    // At 16 bits per pixel, missing colour fields are taken as RGB565, while the same gap at 32
    // bits per pixel (nofields32) is refused.
    plainbits.red = plainbits.green = plainbits.blue = none;
    Screen palette = {8, none, none, none, none, 0, FB_VISUAL_PSEUDOCOLOR};
    Screen direct = xrgb8888;
    direct.visual = FB_VISUAL_DIRECTCOLOR;
    Screen planes = xrgb8888;
    planes.type = FB_TYPE_PLANES;
    Screen fourcc = xrgb8888;
    fourcc.nonstd = 1;
    Screen tenbits = {32, {20, 10, 0}, {10, 10, 0}, {0, 10, 0}, none, 0};
    // Red covers bits 8 to 15 and green bits 5 to 10, so they share bits 8 to 10.
    Screen overlapping = {16, {8, 8, 0}, {5, 6, 0}, {0, 5, 0}, none, 0};
    // Red would end at bit 27, but a 24-bit pixel stops at bit 23.
    Screen outside = {24, {20, 8, 0}, {8, 8, 0}, {0, 8, 0}, none, 0};
    Screen reversed = xrgb8888;
    reversed.red.msb_right = 1;
    Screen nofields32 = {32, none, none, none, none, 0};
    // Line lengths are for the 8 pixels passed to describe(): 16 bytes is a packed 16 bpp row and
    // 24 adds 8 bytes of padding, while a 32 bpp row needs 32 bytes, so 28 is too short and 64 is
    // padded.
    FormatCase cases[] = {
        {"RGB565, packed rows", withline(rgb565, 16), true, nullptr},
        {"RGB565, no line length", rgb565, true, nullptr},
        {"16 bpp without colour fields", plainbits, true, nullptr},
        {"RGB565, padded rows", withline(rgb565, 24), false, nullptr},
        {"16 bpp without colour fields, padded rows", withline(plainbits, 24), false, nullptr},
        {"BGR565", bgr565, false, nullptr},
        {"RGB555", rgb555, false, nullptr},
        {"RGB888", rgb888, false, nullptr},
        {"BGR888", bgr888, false, nullptr},
        {"XRGB8888", xrgb8888, false, nullptr},
        {"XBGR8888", xbgr8888, false, nullptr},
        {"ARGB8888, padded rows", withline(argb8888, 64), false, nullptr},
        {"8 bpp palette", palette, false, "only 16, 24 and 32 bits per pixel are shown"},
        {"direct colour", direct, false, "not packed true-colour pixels"},
        {"planes", planes, false, "not packed true-colour pixels"},
        {"a driver's own format", fourcc, false, "not packed true-colour pixels"},
        {"rows shorter than the width", withline(xrgb8888, 28), false,
         "line length shorter than a row of pixels"},
        {"10-bit colours", tenbits, false, "more than 8 bits"},
        {"reversed bits", reversed, false, "reversed bits"},
        {"32 bpp without colour fields", nofields32, false, "no bits"},
        {"overlapping fields", overlapping, false, "overlapping colour fields"},
        {"a field outside the pixel", outside, false, "a colour field outside the pixel"},
    };
    for (const FormatCase &c : cases) {
        fb_fix_screeninfo fix;
        fb_var_screeninfo var;
        describe(c.screen, 8, &fix, &var);
        EXPECT_EQ(fbisplain(&fix, &var), c.plain) << c.what;
        FbLayout layout;
        // A null result means the layout was accepted and filled in; otherwise it is the reason
        // for the refusal.
        const char *why = fblayout(&fix, &var, &layout);
        if (c.refusal)
            EXPECT_TRUE(why && strstr(why, c.refusal)) << c.what << ": " << (why ? why : "shown");
        else
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
}

// Every RGB565 value once, in rows wide enough for the many-pixels-at-a-time path and with
// a tail it does not cover.
const unsigned testwidth = 67, testheight = (65536 + testwidth - 1) / testwidth;

// Pixel i holds the value i, row after row. The height is rounded up, so 979 rows of 67 give 65593
// pixels, and the last 57 stay black.
std::string everycolour()
{
    std::string back((size_t)testwidth * testheight * 2, '\0');
    for (unsigned i = 0; i < 65536; i++)
        storepixel(&back[2 * i], (uint16_t)i);
    return back;
}

// Converts the whole back buffer into a fresh device buffer and leaves the layout to the caller,
// who needs its stride to find the pixels and the padding again.
std::string convertall(const Screen &s, unsigned pad, const std::string &back, FbLayout *layout)
{
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    describe(s, testwidth, &fix, &var);
    fix.line_length = testwidth * (s.bpp / 8) + pad;
    if (const char *why = fblayout(&fix, &var, layout))
        ADD_FAILURE() << why;
    // The 64 extra bytes lie behind the device's last row. Filled with 0xA5 like everything else,
    // they show a write past the end, just as the padding shows one past a row.
    std::string device(fblength(layout, testheight) + 64, (char)0xA5);
    fbconvert(&device[0], back.data(), testwidth, testheight, layout);
    return device;
}

TEST(FramebufferFormats, EveryColourComesBackFromEveryFormatAndPaddingIsLeftAlone)
{
    // The name picks the decoder and the screen drives the conversion, so both must describe the
    // same format. RGB555 is absent because it keeps only 5 of the 6 green bits, and its colours
    // could not all come back.
    struct {
        const char *name;
        Screen screen;
        unsigned pad;
    } cases[] = {{"rgb565", rgb565, 6},     {"bgr565", bgr565, 0},     {"rgb888", rgb888, 1},
                 {"bgr888", bgr888, 0},     {"xrgb8888", xrgb8888, 0}, {"xrgb8888", xrgb8888, 52},
                 {"xbgr8888", xbgr8888, 4}, {"argb8888", argb8888, 0}};
    std::string back = everycolour();
    std::vector<uint16_t> expected(back.size() / 2);
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = loadpixel(&back[2 * i]);
    for (auto &c : cases) {
        FbLayout layout;
        std::string device = convertall(c.screen, c.pad, back, &layout);
        std::vector<uint16_t> seen =
            rgb565frame(device, testwidth, testheight, (unsigned)layout.stride, devformat(c.name));
        EXPECT_TRUE(seen == expected) << c.name << " pad " << c.pad;
        // The bytes of visible pixels in a row; everything from here up to the stride is padding
        // that must still hold 0xA5. Without padding the inner loop does not run and only the
        // bytes behind the last row are checked.
        unsigned row = testwidth * (c.screen.bpp / 8);
        size_t changed = 0;
        for (unsigned y = 0; y < testheight; y++)
            for (long i = row; i < layout.stride; i++)
                changed += device[(size_t)y * layout.stride + i] != (char)0xA5;
        for (size_t i = fblength(&layout, testheight); i < device.size(); i++)
            changed += device[i] != (char)0xA5;
        EXPECT_EQ(changed, 0u) << c.name << " pad " << c.pad;
    }
}

TEST(FramebufferFormats, ChannelsAreWidenedByRepeatingTheirTopBits)
{
    // A 5-bit value v widens to v<<3 | v>>2 and a 6-bit one to v<<2 | v>>4. For 0x1C9F, red 3
    // gives 0x18, green 36 gives 0x92 and blue 31 gives 0xFF, hence 0x1892FF. Towards RGB555,
    // green loses its lowest bit instead.
    struct {
        const char *what;
        Screen screen;
        uint16_t in;
        uint32_t out;
    } cases[] = {
        {"white, XRGB", xrgb8888, 0xFFFF, 0x00FFFFFF}, {"red, XRGB", xrgb8888, 0xF800, 0x00FF0000},
        {"lowest bits, XRGB", xrgb8888, 0x0821, 0x00080408},
        {"dodger blue, XRGB", xrgb8888, 0x1C9F, 0x001892FF},
        {"red, XBGR", xbgr8888, 0xF800, 0x000000FF}, {"white, ARGB", argb8888, 0xFFFF, 0xFFFFFFFF},
        {"black, ARGB: opaque", argb8888, 0x0000, 0xFF000000}, {"red, BGR565", bgr565, 0xF800, 0x001F},
        {"blue, BGR565", bgr565, 0x001F, 0xF800}, {"white, RGB555", rgb555, 0xFFFF, 0x7FFF},
        {"green, RGB555", rgb555, 0x07E0, 0x03E0}, {"red, RGB888", rgb888, 0xF800, 0xFF0000},
        {"blue, BGR888", bgr888, 0x001F, 0xFF0000},
    };
    for (auto &c : cases) {
        // A whole row of the colour, so the wide path and the one-pixel path both see it.
        std::string back(2 * 40, '\0');
        for (int i = 0; i < 40; i++)
            storepixel(&back[2 * i], c.in);
        fb_fix_screeninfo fix;
        fb_var_screeninfo var;
        describe(c.screen, 40, &fix, &var);
        FbLayout layout;
        ASSERT_EQ(fblayout(&fix, &var, &layout), nullptr) << c.what;
        // Starts as zeros, so the alpha bits expected of opaque black can only come from the
        // conversion.
        std::string device(fblength(&layout, 1), '\0');
        fbconvert(&device[0], back.data(), 40, 1, &layout);
        for (int x = 0; x < 40; x++) {
            // Puts the pixel together from its lowest byte up, the order in which the device
            // memory holds it. The cast to unsigned char keeps bytes from 0x80 on from being
            // sign-extended into the higher bits.
            uint32_t pixel = 0;
            for (int i = 0; i < layout.bytes; i++)
                pixel |= (uint32_t)(unsigned char)device[x * layout.bytes + i] << (8 * i);
            ASSERT_EQ(pixel, c.out) << c.what << " at " << x << std::hex << " got " << pixel;
        }
    }
}

// The headless screen with KARVO_FB_FORMAT and KARVO_FB_STRIDE, opened in this process.
class EmulatedScreen : public testing::Test {
protected:
    // Must stay declared before path, whose initialiser uses it.
    TempDir dir{"fbconvert"};
    std::string path = dir / "fb";
    void SetUp() override
    {
        ASSERT_TRUE(writetext(path, ""));
        setenv("KARVO_PLATFORM", "headless", 1);
        setenv("KARVO_FBDEV", path.c_str(), 1);
        screenrecord = 0;
    }
    // The format and stride are removed because TheBackBufferStartsBlack sets neither and would
    // otherwise inherit those of an earlier test. The other variables may stay, as they are set
    // again before the next open.
    void TearDown() override
    {
        FbRender_Close();
        unsetenv("KARVO_FB_FORMAT");
        unsetenv("KARVO_FB_STRIDE");
    }
    // The environment has to be complete before FbRender_Open, which sets up the screen from it.
    void open(const char *mode, const char *format, const char *stride)
    {
        setenv("KARVO_FB_MODE", mode, 1);
        setenv("KARVO_FB_FORMAT", format, 1);
        setenv("KARVO_FB_STRIDE", stride, 1);
        FbRender_Open();
    }
    // Neighbours in a row differ by 977 and rows by 131, modulo 65536, so a picture shifted by a
    // pixel or read at a wrong stride does not compare equal.
    void drawpattern()
    {
        for (unsigned y = 0; y < vinfo.yres; y++)
            for (unsigned x = 0; x < vinfo.xres; x++)
                FbRender_PutPixel((int)x, (int)y, (int)((x * 977 + y * 131) & 0xFFFF));
    }
    // The back buffer as pixel values; screensize counts its bytes, two to a pixel, whatever the
    // device's format.
    std::vector<uint16_t> backpixels()
    {
        std::vector<uint16_t> pixels(screensize / 2);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = loadpixel(fbbackp + 2 * i);
        return pixels;
    }
};

TEST_F(EmulatedScreen, PaddedXrgbScreenGetsTheBackBufferAtItsOwnStride)
{
    // A visible row takes 400 bytes, so a stride of 448 leaves 48 bytes of padding. The back
    // buffer keeps its own rows of 200 bytes.
    open("100x20", "xrgb8888", "448");
    EXPECT_EQ(screensize, 100u * 20 * 2) << "the back buffer stays RGB565";
    EXPECT_EQ(fbstride(), 200);
    drawpattern();
    FbRender_Flush();
    std::string file = slurp(path);
    EXPECT_EQ(file.size(), 448u * 20) << "the device memory is the driver's rows";
    EXPECT_TRUE(rgb565frame(file, 100, 20, 448, devformat("xrgb8888")) == backpixels());
}

TEST_F(EmulatedScreen, TheDevicesOwnScreenIsStillOneCopyOfTheBackBuffer)
{
    open("100x20", "rgb565", "");
    drawpattern();
    FbRender_Flush();
    std::string file = slurp(path);
    ASSERT_EQ(file.size(), screensize);
    // Compared byte for byte without decoding, since here the device memory and the back buffer
    // have the same layout.
    EXPECT_EQ(file, std::string(fbbackp, screensize));
}

TEST_F(EmulatedScreen, TheBackBufferStartsBlack)
{
    // A freed block of the same size, full of colour, is what an uncleared allocation
    // would hand back.
    setenv("KARVO_FB_MODE", "32x16", 1);
    // 1024 bytes, exactly the back buffer of a 32x16 screen, and freed right before the open so
    // that the allocator is likely to hand this block out again.
    char *dirty = (char *)malloc(32 * 16 * 2);
    memset(dirty, 0x5A, 32 * 16 * 2);
    free(dirty);
    FbRender_Open();
    FbRender_Flush();
    EXPECT_EQ(std::string(fbbackp, screensize), std::string(screensize, '\0'));
    EXPECT_EQ(slurp(path), std::string(screensize, '\0'));
}

// The whole viewer on emulated screens of other formats: the same touches give the same
// frames as on the device's RGB565 screen.
struct ScreenRun {
    // Flush n is at index n - 1, decoded to RGB565 without its padding, so runs with different
    // formats and strides compare directly.
    std::vector<std::vector<uint16_t>> frames;
    int status;
};

ScreenRun runscreen(const std::string &format, unsigned stride)
{
    MapDir map("fbformat-" + format);
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    std::vector<std::string> env = {"KARVO_FB_FORMAT=" + format,
                                    "KARVO_FB_STRIDE=" + std::to_string(stride)};
    Viewer v(map, {"config.txt"}, "480x272", env);
    // The status stays -1 when a step fails, so a run that was cut short cannot pass for one that
    // exited with 0.
    ScreenRun run = {{}, -1};
    int first = v.passinfoscreen();
    // Scrolls at the right edge, opens the menu with a touch in the centre and ends the viewer
    // with one at the bottom right. Each touch waits for the screen before it, or it could land on
    // the wrong one.
    if (first < 0 || v.tap(470, 136) < 0 || v.waitframe() < 0 || v.tap(240, 136) < 0 ||
        v.waitready() < 0 || v.tap(470, 262) < 0) {
        ADD_FAILURE() << format << ": " << v.err();
        return run;
    }
    // The frames are read only after the viewer has exited, when their number is final.
    run.status = v.waitexit();
    for (int n = 1; n <= v.lastframe(); n++)
        run.frames.push_back(rgb565frame(map.readfile("frames/" + std::to_string(n) + ".raw"),
                                         480, 272, stride, devformat(format)));
    return run;
}

TEST(EmulatedScreens, OtherFormatsShowTheSameFramesAsTheDevice)
{
    ScreenRun device = runscreen("rgb565", 960);
    ASSERT_EQ(device.status, 0);
    // Keeps the comparison from passing on two runs that both showed next to nothing.
    ASSERT_GE(device.frames.size(), 9u);
    // Rows of 480 pixels: 1024 pads RGB565's 960 bytes by 64, 2048 pads 1920 by 128, and 1442 pads
    // 1440 by 2, which is no multiple of the 3-byte pixel.
    struct {
        const char *format;
        unsigned stride;
    } cases[] = {{"rgb565", 1024}, {"bgr565", 960}, {"xrgb8888", 1920}, {"xbgr8888", 2048},
                 {"bgr888", 1442}};
    for (auto &c : cases) {
        ScreenRun other = runscreen(c.format, c.stride);
        EXPECT_EQ(other.status, 0) << c.format;
        // Stops the test on a mismatch, because the loop below indexes both runs by the device's
        // count.
        ASSERT_EQ(other.frames.size(), device.frames.size()) << c.format;
        for (size_t n = 0; n < device.frames.size(); n++)
            EXPECT_TRUE(other.frames[n] == device.frames[n])
                << c.format << " stride " << c.stride << ", flush " << n + 1;
    }
}

TEST(EmulatedScreens, WhatCannotBeShownIsRefusedWithOneLine)
{
    MapDir map("fbrefused");
    map.writeconfig();
    Viewer v(map, {"config.txt"}, "480x272", {"KARVO_FB_FORMAT=c8"});
    // Waiting for the exit first makes both outputs complete. They are compared whole, so any
    // further line on either would fail the test.
    EXPECT_EQ(v.waitexit(), EXIT_SCREENFIT);
    EXPECT_EQ(v.out(), "480x272, 8bpp\n");
    EXPECT_EQ(v.err(), "karvo: " + map.path("fb.raw") +
                           ": cannot show this 480x272 8bpp framebuffer: only 16, 24 and 32 "
                           "bits per pixel are shown\n");
}

} // namespace
