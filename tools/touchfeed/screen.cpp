/*
 * Asks up to two framebuffer devices for their visible resolution and takes the first usable
 * answer, otherwise keeping the default size set at the start.
 */
#include "screen.h"

#include <cstdlib>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

void framebuffersize(int *width, int *height)
{
    *width = 480;
    *height = 272;
    const char *named = getenv("KARVO_FBDEV");
    // An empty KARVO_FBDEV counts as unset; the nullptr ends the loop.
    const char *paths[3] = {named && *named ? named : "/dev/fb", "/dev/fb0", nullptr};
    for (int i = 0; paths[i]; i++) {
        int fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct fb_var_screeninfo v;
        // A zero or oversized answer moves on to the next path.
        bool asked = ioctl(fd, FBIOGET_VSCREENINFO, &v) == 0 && v.xres > 0 && v.yres > 0 && v.xres <= 32767 &&
                     v.yres <= 32767;
        close(fd);
        if (asked) {
            *width = (int)v.xres;
            *height = (int)v.yres;
            return;
        }
    }
}
