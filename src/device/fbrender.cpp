// The framebuffer renderer: device memory, back buffer, flush and the screenshot hook.
#include "device/fbrender.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbconvert.h"
#include "device/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

int fbfd = -1;
struct fb_fix_screeninfo finfo;
struct fb_var_screeninfo vinfo;
unsigned long screensize;
char *fbp;
char *fbbackp;

static int screenshotnr;
// A framebuffer that is not the back buffer's RGB565 with packed rows gets each flush
// converted; fbmapped is the length of the device memory mapped either way.
static bool fbconverting;
static FbLayout fblayoutused;
static size_t fbmapped;

static void panelon(const Platform *p);
static void checkformat();
static void checksizes();

static void fail(const char *message, int status)
{
    puts(message);
    exit(status);
}

void FbRender_Open()
{
    const Platform *p = platform();
    fbfd = p->fbopen(fbdevpath());
    if (fbfd < 0)
        fail("Error: could not open framebuffer device.", EXIT_NOOPEN);
    if (p->fbgetfix(fbfd, &finfo) != 0)
        fail("Fout bij het lezen van de vaste informatie.", EXIT_NOFIXINFO);
    if (p->fbgetvar(fbfd, &vinfo) != 0)
        fail("Fout bij het lezen van de variabele informatie.", EXIT_NOVARINFO);
    panelon(p);
    printf("%dx%d, %dbpp\n", vinfo.xres, vinfo.yres, vinfo.bits_per_pixel);
    checkformat();
    checksizes();
    void *mem = p->fbmap(fbfd, fbmapped);
    if (mem == MAP_FAILED)
        fail("Fout: gefaald bij het mappen van de framebuffer device in het geheugen.", EXIT_NOMAP);
    fbp = (char *)mem;
    // A back buffer that cannot be had leaves nothing to draw into: the same end as a
    // mapping that fails.
    // Zeroed, so that the flush before the first clear shows black.
    fbbackp = (char *)calloc(screensize ? screensize : 1, 1);
    if (!fbbackp)
        fail("Fout: gefaald bij het mappen van de framebuffer device in het geheugen.", EXIT_NOMAP);
    findbackarea();
    puts("De framebuffer device is succesvol gemapped in het geheugen.");
}

void findbackarea()
{
    long stride = fbstride();
    backarea.stride = stride;
    backarea.columns = std::min<long long>(vinfo.xres, stride / 2);
    backarea.rows = stride > 0 ? std::min<long long>(vinfo.yres, screensize / stride) : 0;
    backarea.bytes = backarea.rows * stride;
}

void FbRender_Close()
{
    if (fbfd > 0) {
        munmap(fbp, fbmapped);
        close(fbfd);
    }
    if (fbbackp) {
        free(fbbackp);
        fbbackp = nullptr;
    }
    fbfd = -1;
}

void FbRender_Clear(int firstline, int lines, int color)
{
    long stride = fbstride();
    char *at = fbbackp + firstline * stride;
    long pixels = lines * stride / 2;
    for (long i = 0; i < pixels; i++)
        storepixel(at + 2 * i, (uint16_t)color);
}

void FbRender_Flush()
{
    screenshotnr++;
    if (fbconverting)
        fbconvert(fbp, fbbackp, vinfo.xres, vinfo.yres, &fblayoutused);
    else
        memcpy(fbp, fbbackp, screensize);
    const Platform *p = platform();
    if (p->fbshown)
        p->fbshown(fbp, fbmapped);
    char command[256];
    snprintf(command, sizeof command, "./screenshot.sh %d", screenshotnr);
    if (screenrecord == 1) {
        int status = system(command);
        (void)status; // what the script does is its own business
    }
}

void FbRender_Scroll(int dst, int src, int count)
{
    long unit = 2L * ScreenHeight;
    memmove(fbbackp + dst * unit, fbbackp + src * unit, count * unit);
}

int FbRender_ScreenWidth() { return vinfo.xres; }
int FbRender_ScreenHeight() { return vinfo.yres; }
int FbRender_Bpp() { return vinfo.bits_per_pixel; }

void FbRender_PutPixel(int x, int y, int color)
{
    storepixel(fbbackp + y * fbstride() + 2L * x, (uint16_t)color);
}

// Neither a DRM driver's fbdev emulation nor an LCD controller's fbdev driver switches the
// controller on when it loads: that waits for a console or a mode set, and a device whose
// boot keeps the console off the LCD shows nothing. A driver that has not set its mode yet
// (amba-clcd reports a line length of 0 until then) gets the mode it reports, and every
// panel is unblanked. A driver that refuses is used as it is.
static void refused(const char *request)
{
    if (debug)
        fprintf(stderr, "karvo: %s: the driver refused %s (%s); the screen is used as it is\n",
                fbdevpath(), request, strerror(errno));
}

static void panelon(const Platform *p)
{
    bool unset = finfo.line_length == 0 || (vinfo.activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW;
    if (p->fbputvar && unset) {
        struct fb_var_screeninfo mode = vinfo;
        struct fb_fix_screeninfo fix;
        mode.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
        if (p->fbputvar(fbfd, &mode) != 0)
            refused("to set its mode (FBIOPUT_VSCREENINFO)");
        else if (p->fbgetfix(fbfd, &fix) == 0)
            finfo = fix;
    }
    if (p->fbunblank && p->fbunblank(fbfd) != 0)
        refused("to unblank (FBIOBLANK)");
}

static void cannotshow(const char *why)
{
    fprintf(stderr, "karvo: %s: cannot show this %ux%u %ubpp framebuffer: %s\n", fbdevpath(),
            vinfo.xres, vinfo.yres, vinfo.bits_per_pixel, why);
    exit(EXIT_SCREENFIT);
}

// Any other framebuffer keeps an RGB565 back buffer of packed rows, and the device memory
// mapped is the driver's rows; one the flush cannot convert is refused before it is mapped.
static void checkformat()
{
    fbconverting = false; // an earlier open's screen, in a process that opens again (tests)
    if (fbisplain(&finfo, &vinfo))
        return;
    if (const char *why = fblayout(&finfo, &vinfo, &fblayoutused))
        cannotshow(why);
    fbconverting = true;
}

// The sizes come from the driver (or the environment), so every product is checked: on a
// 32-bit device a wrapped one would map a few bytes and the flush would write past them.
static void checksizes()
{
    size_t bits, bytes = 0;
    if (fbconverting) {
        if (__builtin_mul_overflow((size_t)vinfo.xres, (size_t)vinfo.yres, &bytes) ||
            __builtin_mul_overflow(bytes, (size_t)2, &bytes))
            cannotshow("a screen larger than this machine can address");
        fbmapped = fblength(&fblayoutused, vinfo.yres);
        if (fbmapped == SIZE_MAX)
            cannotshow("rows larger than this machine can address");
    } else {
        if (__builtin_mul_overflow((size_t)vinfo.xres, (size_t)vinfo.yres, &bits) ||
            __builtin_mul_overflow(bits, (size_t)vinfo.bits_per_pixel, &bits))
            cannotshow("a screen larger than this machine can address");
        fbmapped = bytes = bits / 8;
    }
    screensize = bytes;
    if (finfo.smem_len != 0 && fbmapped > finfo.smem_len) {
        char why[128];
        snprintf(why, sizeof why, "its %zu bytes do not fit the device's %u (smem_len)", fbmapped,
                 finfo.smem_len);
        cannotshow(why);
    }
}

int Color(int r, int g, int b)
{
    // Unsigned, so that components outside 0-255 are cut like the rest instead of shifting
    // a negative number.
    unsigned ur = (unsigned)r, ug = (unsigned)g, ub = (unsigned)b;
    return (int)((((ur >> 3) << 11) + ((ug >> 2) << 5) + (ub >> 3)) & 0xFFFF);
}
