// The flush on a framebuffer that is not the device's: the 480×272 RGB565 back buffer
// converted to 32 bits per pixel XRGB, against BM_ScreenCopy's plain copy of the screen.
#include "benchscreen.h"

#include "device/fbconvert.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_FlushConvert(benchmark::State &state)
{
    struct fb_fix_screeninfo fix = {};
    struct fb_var_screeninfo var = {};
    fix.type = FB_TYPE_PACKED_PIXELS;
    fix.visual = FB_VISUAL_TRUECOLOR;
    fix.line_length = benchwidth * 4;
    var.xres = benchwidth;
    var.yres = benchheight;
    var.bits_per_pixel = 32;
    var.red = {16, 8, 0};
    var.green = {8, 8, 0};
    var.blue = {0, 8, 0};
    FbLayout layout;
    if (fblayout(&fix, &var, &layout)) {
        state.SkipWithError("32 bpp XRGB refused");
        return;
    }
    std::vector<char> back((size_t)benchwidth * benchheight * 2);
    for (size_t i = 0; i < back.size(); i++)
        back[i] = (char)(i * 37 + i / 960);
    std::vector<char> device(fblength(&layout, benchheight));
    for (auto _ : state) {
        fbconvert(device.data(), back.data(), benchwidth, benchheight, &layout);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlushConvert);
