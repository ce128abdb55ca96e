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
    emulatedfix(fix, "karvo headless");
    return 0;
}

static int headlessgetvar(int, struct fb_var_screeninfo *var)
{
    emulatedvar(var);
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
    devtsopen, devtsread, devtsrequest, devtswait,
};
