// Picks the backend once from the environment, the way SDL_VIDEODRIVER does.
#include "device/platform.h"

#include "config/exitstatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns environment variables into the backend, the device paths and the emulated screen's
// description. The backend is looked up on the first platform() call and kept in chosen until
// useplatform replaces it, while paths and mode are read afresh on each call.
static const Platform *chosen;

// A variable set to the empty string counts as unset.
static const char *envor(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

const Platform *platform()
{
    if (chosen)
        return chosen;
    const char *name = envor("KARVO_PLATFORM", "fbdev");
    if (strcmp(name, "fbdev") == 0)
        chosen = &fbdevplatform;
    else if (strcmp(name, "headless") == 0)
        chosen = &headlessplatform;
#ifdef KARVO_HAVE_SDL
    else if (strcmp(name, "sdl") == 0)
        chosen = &sdlplatform;
#endif
    else {
        fprintf(stderr, "karvo: KARVO_PLATFORM=%s is not a backend of this build (fbdev, headless%s)\n",
                name,
#ifdef KARVO_HAVE_SDL
                ", sdl"
#else
                ""
#endif
        );
        exit(EXIT_PLATFORM);
    }
    return chosen;
}

void useplatform(const Platform *p) { chosen = p; }

const char *fbdevpath() { return envor("KARVO_FBDEV", "/dev/fb"); }
const char *tsdevpath() { return envor("KARVO_TSDEV", "/dev/ts"); }

const char *wholenumber(const char *s, unsigned long max, unsigned long *value)
{
    unsigned long v = 0;
    const char *start = s;
    // The limit is tested after each digit, so v is at most max before the next multiplication:
    // with 8192, "99999" stops at 9999.
    for (; *s >= '0' && *s <= '9'; s++)
        if ((v = v * 10 + (unsigned long)(*s - '0')) > max)
            return nullptr;
    *value = v;
    return s == start ? nullptr : s;
}

bool fbmode(unsigned *width, unsigned *height)
{
    unsigned long w = 0, h = 0;
    const char *mode = envor("KARVO_FB_MODE", "480x272");
    const char *at = wholenumber(mode, fbmodemax, &w);
    // The order matters: a nullptr from wholenumber ends the chain before at is read.
    bool whole = at && *at == 'x' && (at = wholenumber(at + 1, fbmodemax, &h)) && *at == 0 && w > 0 &&
                 h > 0;
    *width = whole ? (unsigned)w : 480;
    *height = whole ? (unsigned)h : 272;
    return whole;
}

void emulatedfix(struct fb_fix_screeninfo *fix, const char *id)
{
    unsigned width, height;
    fbmode(&width, &height);
    memset(fix, 0, sizeof *fix);
    // The memset above leaves a zero after a cut id.
    strncpy(fix->id, id, sizeof fix->id - 1);
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = FB_VISUAL_TRUECOLOR;
    fix->line_length = width * 2;
}

int emulatedvar(struct fb_var_screeninfo *var)
{
    memset(var, 0, sizeof *var);
    bool whole = fbmode(&var->xres, &var->yres);
    var->xres_virtual = var->xres;
    var->yres_virtual = var->yres;
    var->bits_per_pixel = 16;
    var->red = {11, 5, 0};
    var->green = {5, 6, 0};
    var->blue = {0, 5, 0};
    // The structure is filled even on -1, which sdlgetvar relies on when it ignores the result.
    return whole ? 0 : -1;
}
