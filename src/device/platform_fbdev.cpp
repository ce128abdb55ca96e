// The real device: a Linux framebuffer and a touch character device.
#include "device/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

static int fbdevopen(const char *path) { return open(path, O_RDWR); }

static int fbdevgetfix(int fd, struct fb_fix_screeninfo *fix)
{
    return ioctl(fd, FBIOGET_FSCREENINFO, fix);
}

static int fbdevgetvar(int fd, struct fb_var_screeninfo *var)
{
    return ioctl(fd, FBIOGET_VSCREENINFO, var);
}

static void *fbdevmap(int fd, size_t size)
{
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

int devtsopen(const char *path, int flags) { return open(path, flags); }
ssize_t devtsread(int fd, void *buf, size_t size) { return read(fd, buf, size); }
int devtsrequest(int fd, unsigned long request, unsigned long arg)
{
    return ioctl(fd, request, arg);
}

// The driver wakes poll when a record is queued. A driver without poll support reads as
// always ready, so the caller's loop then polls the device as it did without the wait. A
// descriptor of -1 (no touchscreen) is ignored by poll, which then sleeps for ever.
void devtswait(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, -1);
}

const Platform fbdevplatform = {
    "fbdev", fbdevopen, fbdevgetfix, fbdevgetvar, fbdevmap, nullptr,
    devtsopen, devtsread, devtsrequest, devtswait,
};
