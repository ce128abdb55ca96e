// No display: the screen memory is a regular file that another process can read, and
// the touchscreen is opened and read exactly as on the device (a FIFO of records works).
// For trying the flush on screens unlike the device's, KARVO_FB_FORMAT names another pixel
// format (see formats below) and KARVO_FB_STRIDE another row length in bytes. A value the
// emulation cannot take leaves the variable screen information unreadable, as a driver
// that does not answer would.
#include "device/platform.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static int headlessopen(const char *path) { return open(path, O_RDWR | O_CREAT, 0644); }

struct Format {
    const char *name;
    unsigned bpp, visual;
    struct fb_bitfield red, green, blue, transp;
};

static const Format formats[] = {
    {"rgb565", 16, FB_VISUAL_TRUECOLOR, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}},
    {"bgr565", 16, FB_VISUAL_TRUECOLOR, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}, {0, 0, 0}},
    {"rgb555", 16, FB_VISUAL_TRUECOLOR, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, {0, 0, 0}},
    {"rgb888", 24, FB_VISUAL_TRUECOLOR, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}},
    {"bgr888", 24, FB_VISUAL_TRUECOLOR, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {0, 0, 0}},
    {"xrgb8888", 32, FB_VISUAL_TRUECOLOR, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}},
    {"xbgr8888", 32, FB_VISUAL_TRUECOLOR, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {0, 0, 0}},
    {"argb8888", 32, FB_VISUAL_TRUECOLOR, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {24, 8, 0}},
    {"c8", 8, FB_VISUAL_PSEUDOCOLOR, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}, {0, 0, 0}},
};

// KARVO_FB_FORMAT's entry, the first (the device's RGB565) when unset; nullptr for a name
// that is not in the table.
static const Format *format()
{
    const char *name = getenv("KARVO_FB_FORMAT");
    if (!name || !*name)
        return &formats[0];
    for (const Format &f : formats)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

// The longest row KARVO_FB_STRIDE may give: twice the widest mode's 32-bit row.
static const unsigned stridemax = 2 * fbmodemax * 4;

// KARVO_FB_STRIDE as a row length in bytes: 0 when unset (packed rows), -1 unless it is a
// whole number from the row's own bytes to stridemax.
static long stride(unsigned rowbytes)
{
    const char *text = getenv("KARVO_FB_STRIDE");
    if (!text || !*text)
        return 0;
    unsigned long v = 0;
    const char *end = wholenumber(text, stridemax, &v);
    return !end || *end || v < rowbytes ? -1 : (long)v;
}

static int headlessgetfix(int, struct fb_fix_screeninfo *fix)
{
    emulatedfix(fix, "karvo headless");
    const Format *f = format();
    if (f) {
        fix->visual = f->visual;
        fix->line_length = fix->line_length / 2 * (f->bpp / 8);
    }
    if (long s = stride(fix->line_length); s > 0)
        fix->line_length = (unsigned)s;
    return 0;
}

static int headlessgetvar(int, struct fb_var_screeninfo *var)
{
    const Format *f = format();
    // A format the emulation does not know, a malformed mode or stride: no screen information.
    if (emulatedvar(var) != 0 || !f || stride(var->xres * (f->bpp / 8)) < 0)
        return -1;
    var->bits_per_pixel = f->bpp;
    var->red = f->red;
    var->green = f->green;
    var->blue = f->blue;
    var->transp = f->transp;
    return 0;
}

// The file is made exactly one screen long, so a reader always finds one whole frame.
static void *headlessmap(int fd, size_t size)
{
    if (ftruncate(fd, (off_t)size) != 0)
        return MAP_FAILED;
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

const Platform headlessplatform = {
    "headless", headlessopen, headlessgetfix, headlessgetvar, nullptr, nullptr, headlessmap, nullptr,
    devtsopen, devtsread, devtsrequest, devtswait,
};
