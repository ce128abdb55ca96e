// No display: the screen memory is a regular file that another process can read, and
// the touchscreen is opened and read exactly as on the device (a FIFO of records works).
#include "device/platform.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static int headlessopen(const char *path) { return open(path, O_RDWR | O_CREAT, 0644); }

static int headlessgetfix(int, struct fb_fix_screeninfo *fix)
{
    memset(fix, 0, sizeof *fix);
    strncpy(fix->id, "karvo headless", sizeof fix->id - 1);
    return 0;
}

static int headlessgetvar(int, struct fb_var_screeninfo *var)
{
    memset(var, 0, sizeof *var);
    fbmode(&var->xres, &var->yres);
    var->xres_virtual = var->xres;
    var->yres_virtual = var->yres;
    var->bits_per_pixel = 16;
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
    "headless", headlessopen, headlessgetfix, headlessgetvar, headlessmap, nullptr,
    devtsopen, devtsread, devtsrequest,
};
