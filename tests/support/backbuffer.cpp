// A device back buffer in memory between guard bytes, for the drawing tests.
#include "backbuffer.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbrender.h"

#include <cstddef>

// memory holds a front guard of guardsize bytes, screensize bytes of pixels, then a rear guard of
// the same size.
static const size_t guardsize = 256;

static std::vector<char> memory;
static unsigned char guardbyte;
static uint16_t untouchedpixel;

void makebackbuffer(int devwidth, int devheight, int screenwidth, int screenheight,
                    uint16_t untouched, unsigned char guard)
{
    vinfo = {};
    vinfo.xres = (unsigned)devwidth;
    vinfo.yres = (unsigned)devheight;
    vinfo.bits_per_pixel = 16;
    screensize = (unsigned long)devwidth * devheight * 2;
    // Fills guards and pixels alike; the loop below then overwrites just the pixels. fbbackp is
    // taken after this, because assign may move the storage.
    memory.assign(screensize + 2 * guardsize, (char)guard);
    fbbackp = memory.data() + guardsize;
    fbp = nullptr;
    findbackarea();
    for (size_t i = 0; i < screensize; i += 2)
        storepixel(fbbackp + i, untouched);
    ScreenWidth = screenwidth < 0 ? devwidth : screenwidth;
    ScreenHeight = screenheight < 0 ? devheight : screenheight;
    guardbyte = guard;
    untouchedpixel = untouched;
}

void dropbackbuffer()
{
    // memory itself stays, so guardsintact still works, but reading pixels needs a new
    // makebackbuffer first.
    fbbackp = nullptr;
    fbp = nullptr;
}

const std::vector<char> &backbuffermemory() { return memory; }

bool guardsintact()
{
    // One index walks both guards. On a 480 × 272 device screensize is 261120, so i = 0 compares
    // bytes 0 and 261376. makebackbuffer must have run before.
    for (size_t i = 0; i < guardsize; i++)
        if ((unsigned char)memory[i] != guardbyte ||
            (unsigned char)memory[guardsize + screensize + i] != guardbyte)
            return false;
    return true;
}

uint16_t backpixel(int x, int y) { return loadpixel(fbbackp + (long)y * fbstride() + 2L * x); }

std::set<std::pair<int, int>> changedpixels()
{
    // A pixel drawn in the untouched value itself is not found, so a test needs an untouched value
    // that its drawing does not use.
    std::set<std::pair<int, int>> set;
    for (int y = 0; y < (int)vinfo.yres; y++)
        for (int x = 0; x < (int)vinfo.xres; x++)
            if (backpixel(x, y) != untouchedpixel)
                set.insert({x, y});
    return set;
}

std::map<std::pair<int, int>, uint16_t> drawnpixels()
{
    std::map<std::pair<int, int>, uint16_t> picture;
    for (const std::pair<int, int> &p : changedpixels())
        picture[p] = backpixel(p.first, p.second);
    return picture;
}
