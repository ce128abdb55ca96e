// The headless backend maps a file, so flushes cost what they cost on the device: a copy
// into shared memory.
#include "benchscreen.h"

#include "config/settings.h"
#include "device/fbrender.h"

#include <cstdlib>
#include <unistd.h>

static void openheadless();

void openbenchscreen()
{
    if (fbbackp == nullptr || vinfo.xres < (unsigned)benchwidth ||
        vinfo.yres < (unsigned)benchheight)
        openheadless();
    ScreenWidth = xvpsize = benchwidth;
    ScreenHeight = yvpsize = benchheight;
}

static void openheadless()
{
    static char path[] = "/tmp/karvo-bench-screen-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    setenv("KARVO_PLATFORM", "headless", 1);
    setenv("KARVO_FBDEV", path, 1);
    setenv("KARVO_FB_MODE", "480x272", 1);
    FbRender_Open();
    unlink(path); // the mapping keeps the memory; nothing needs the name afterwards
}
