/*
 * Turns the command line into the path in configfile, then tests the settings read from that file
 * against the program's limits and the real screen. A failed check prints one line to stderr and
 * exits, so callers get no result to test. Order matters: the path is set before the settings are
 * read, the geometry check follows the reading, and the fit check needs vinfo from the opened
 * framebuffer.
 */
#include "map/startchecks.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/fbrender.h"
#include "map/tilecache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static const char defaultconfig[] = "/mnt/sdcard/karvo/config.txt";

// Each preprocessor branch ends the literal with its own semicolon.
static const char usage[] =
    "usage: karvo [CONFIG]\n"
    "Shows the map of the configuration file CONFIG (default /mnt/sdcard/karvo/config.txt),\n"
    "run in the map's folder. KARVO_PLATFORM picks the backend: fbdev (the device's\n"
#ifdef KARVO_HAVE_SDL
    "framebuffer and touchscreen), headless (a screen file) or sdl (a desktop window).\n";
#else
    "framebuffer and touchscreen) or headless (a screen file).\n";
#endif

bool answerhelp(int argc, char **argv)
{
    struct stat st;
    // An existing file named --help or -h counts as a configuration path, not as a request for
    // help.
    if (argc < 2 || (strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "-h") != 0) ||
        stat(argv[1], &st) == 0)
        return false;
    fputs(usage, stdout);
    return true;
}

void setconfigpath(int argc, char **argv)
{
    const char *path = argc >= 2 ? argv[1] : defaultconfig;
    // One byte stays free for the terminating null, which keeps the strcpy below within
    // configfile.
    if (strlen(path) > sizeof configfile - 1) {
        fprintf(stderr, "karvo: configuration path longer than %zu characters: %s\n",
                sizeof configfile - 1, path);
        exit(EXIT_CONFIGPATH);
    }
    strcpy(configfile, path);
}

Geometry settingsgeometry()
{
    return Geometry{xtiles,  ytiles,  xtilesize,      ytilesize, ScreenWidth, ScreenHeight,
                    xvpsize, yvpsize, TILETABLE_SIZE, -1,        -1};
}

void checkgeometry()
{
    const char *problems = geometryproblems(settingsgeometry());
    // An empty string means no problems.
    if (*problems) {
        fprintf(stderr, "karvo: %s cannot show this map:%s\n", configfile, problems);
        exit(EXIT_GEOMETRY);
    }
}

void checkscreenfit()
{
    // Framebuffers of fewer than 16 bits per pixel were refused when they were opened.
    if (ScreenWidth > (long long)vinfo.xres || ScreenHeight > (long long)vinfo.yres) {
        fprintf(stderr, "karvo: %s: screenwidth=%d screenheight=%d do not fit the %ux%u %ubpp framebuffer\n",
                configfile, ScreenWidth, ScreenHeight, vinfo.xres, vinfo.yres,
                vinfo.bits_per_pixel);
        exit(EXIT_SCREENFIT);
    }
    // Widening keeps the comparison signed: against an unsigned 800, a size of -1 would become
    // 4294967295 and be refused here. A size equal to the framebuffer's passes.
    if (xvpsize > (long long)vinfo.xres || yvpsize > (long long)vinfo.yres) {
        fprintf(stderr, "karvo: %s: xvpsize=%d yvpsize=%d do not fit the %ux%u %ubpp framebuffer\n",
                configfile, xvpsize, yvpsize, vinfo.xres, vinfo.yres, vinfo.bits_per_pixel);
        exit(EXIT_SCREENFIT);
    }
}
