// The real device: a Linux framebuffer and a touch character device.
#include "device/platform.h"

#include <algorithm>
#include <cerrno>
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

static int fbdevputvar(int fd, struct fb_var_screeninfo *var)
{
    return ioctl(fd, FBIOPUT_VSCREENINFO, var);
}

static int fbdevunblank(int fd) { return ioctl(fd, FBIOBLANK, FB_BLANK_UNBLANK); }

static void *fbdevmap(int fd, size_t size)
{
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

// A touch device that has gone (a FIFO whose writer left, a pty whose other end closed) or
// never delivers (a regular file, /dev/null) reads as ready with nothing but the end of the
// file or an error. Each such try waits a little longer, up to tspausemax, until a read
// gives bytes again; a device that delivers records is never paused.
static const unsigned tspausemax = 100000; // microseconds
static bool tsended;
static unsigned tspause;

int devtsopen(const char *path, int flags)
{
    tsended = false;
    tspause = 0;
    return open(path, flags);
}

ssize_t devtsread(int fd, void *buf, size_t size)
{
    ssize_t n = read(fd, buf, size);
    bool nothingyet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n > 0)
        tspause = 0;
    if (n > 0 || nothingyet)
        tsended = false;
    else if (n == 0 || errno != EINTR)
        tsended = true;
    return n;
}

int devtsrequest(int fd, unsigned long request, unsigned long arg)
{
    return ioctl(fd, request, arg);
}

// The driver wakes poll when a record is queued. The caller has just read no record, so a
// descriptor that is ready at once has none for it: after the end of the file, an error or
// a hang-up the wait pauses before the next read. A driver without poll support reads as
// always ready and answers EAGAIN; it is read again at once, as it was without the wait,
// so that its records come when they come. A descriptor of -1 (no touchscreen) is ignored
// by poll, which then sleeps for ever.
void devtswait(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) {
        tspause = 0;
        poll(&p, 1, -1);
        return;
    }
    if (!tsended && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return;
    tspause = tspause ? std::min(2 * tspause, tspausemax) : 1000;
    usleep(tspause);
}

const Platform fbdevplatform = {
    "fbdev", fbdevopen, fbdevgetfix, fbdevgetvar, fbdevputvar, fbdevunblank, fbdevmap, nullptr,
    devtsopen, devtsread, devtsrequest, devtswait,
};
