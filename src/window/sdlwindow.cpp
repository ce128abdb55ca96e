// The desktop window: size, place and title, keys, frames saved, and the ends.
#include "window/sdlwindow.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "window/pngwrite.h"
#include "window/windowkeys.h"
#include "window/windowplace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

static SDL_Window *window;
static int screenwidth, screenheight;
static const char *placefile; // KARVO_SDL_WINDOW, or null
static std::deque<PenTap> heldtaps;
static const char *lastframe;

static void windowroom(int *width, int *height, int *x, int *y);
static void saveplace();
static void endonlostdisplay();
static void saveframe();
static WindowKey keyof(const SDL_Keysym &sym);

SDL_Window *openwindow(unsigned width, unsigned height)
{
    int scale = defaultscale;
    const char *scaletext = getenv("KARVO_SDL_SCALE");
    if (parsescale(scaletext, &scale) != 0) {
        fprintf(stderr, "karvo: KARVO_SDL_SCALE=%s is no window scale (1 to %d)\n", scaletext,
                largestscale);
        return nullptr;
    }
    // A signal ends the viewer as on the device; only closing the window is a normal exit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "karvo: no window: %s\n", SDL_GetError());
        return nullptr;
    }
    screenwidth = (int)width;
    screenheight = (int)height;
    int roomwidth = INT_MAX, roomheight = INT_MAX;
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    windowroom(&roomwidth, &roomheight, &x, &y);
    scale = fitscale(scale, screenwidth, screenheight, roomwidth, roomheight);
    char title[300];
    windowtitle(title, sizeof title, mapname, zoomlevel);
    window = SDL_CreateWindow(title, x, y, screenwidth * scale, screenheight * scale, 0);
    if (window == nullptr) {
        fprintf(stderr, "karvo: no window: %s\n", SDL_GetError());
        return nullptr;
    }
    if (placefile != nullptr)
        atexit(saveplace);
    endonlostdisplay();
    return window;
}

void windowkey(const SDL_KeyboardEvent &key)
{
    if (key.keysym.sym == SDLK_ESCAPE)
        exit(EXIT_QUIT); // as the window manager's close button
    if (key.keysym.sym == SDLK_F12) {
        if (!key.repeat)
            saveframe();
        return;
    }
    // A key held down repeats only while the viewer keeps up.
    if (key.repeat && !heldtaps.empty())
        return;
    PenTap taps[maxkeytaps];
    int n = keytaps(keyof(key.keysym), screenwidth, screenheight, taps);
    for (int i = 0; i < n; i++)
        heldtaps.push_back(taps[i]);
}

bool windowwaits()
{
    if (heldtaps.empty())
        return false;
    PenTap t = heldtaps.front();
    heldtaps.pop_front();
    pushpen(1, t.x, t.y);
    pushpen(0, t.x, t.y);
    return true;
}

void windowshown(const char *mem)
{
    lastframe = mem;
}

// The usable area of the display the window opens on, and the kept position when it lies
// on a display; both left as they are when the display tells nothing.
static void windowroom(int *width, int *height, int *x, int *y)
{
    const char *path = getenv("KARVO_SDL_WINDOW");
    placefile = path != nullptr && *path != '\0' ? path : nullptr;
    int display = 0, px = 0, py = 0;
    if (placefile != nullptr && readwindowplace(placefile, &px, &py) == 0) {
        SDL_Point at = {px, py};
        int found = SDL_GetPointDisplayIndex(&at);
        if (found >= 0) {
            display = found;
            *x = px;
            *y = py;
        }
    }
    SDL_Rect room;
    if (SDL_GetDisplayUsableBounds(display, &room) != 0)
        return;
    *width = room.w;
    *height = room.h;
}

static void saveplace()
{
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    if (writewindowplace(placefile, x, y) != 0)
        fprintf(stderr, "karvo: window position not kept in %s: %s\n", placefile, strerror(errno));
}

// Xlib ends the process with status 1 when the connection to the display is lost (the
// display goes, or the window is killed from outside), and on any error of a request:
// a window destroyed from outside (xdotool windowclose, a client's XDestroyWindow) makes
// SDL's next request on it fail. Losing the window is a close.
static int displaylost(void *) { exit(EXIT_QUIT); }

typedef int (*errorhandler)(Display *, XErrorEvent *);
static errorhandler othererrors;

// The X window of the viewer's window, 0 when it has none. Asked each time: a renderer
// may make the window anew.
static Window ownwindow()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// A request on the window that failed because it is no more: BadWindow, BadDrawable, or an
// extension's own error for it (GLX's BadDrawable when a frame is swapped onto it).
static int requestfailed(Display *display, XErrorEvent *error)
{
    bool gone = error->error_code == BadWindow || error->error_code == BadDrawable ||
                error->error_code >= FirstExtensionError;
    if (gone && error->resourceid != 0 && error->resourceid == ownwindow())
        exit(EXIT_QUIT);
    return othererrors ? othererrors(display, error) : 0;
}

static void endonlostdisplay()
{
    if (ownwindow() == 0)
        return;
    // The library is the one the video driver loaded; it is not linked in.
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    typedef int (*ioerrorhandler)(void *);
    typedef ioerrorhandler (*setio)(ioerrorhandler);
    typedef errorhandler (*seterror)(errorhandler);
    setio io = (setio)dlsym(x11, "XSetIOErrorHandler");
    seterror request = (seterror)dlsym(x11, "XSetErrorHandler");
    if (io != nullptr)
        io(displaylost);
    if (request != nullptr)
        othererrors = request(requestfailed);
    dlclose(x11);
}

// The first karvo-frame-N.png not yet there.
static void saveframe()
{
    if (lastframe == nullptr) {
        fprintf(stderr, "karvo: no frame shown yet to save\n");
        return;
    }
    std::string name;
    for (int n = 1; name.empty() || access(name.c_str(), F_OK) == 0; n++)
        name = "karvo-frame-" + std::to_string(n) + ".png";
    char why[256] = "";
    if (writefbpng((const unsigned char *)lastframe, screenwidth, screenheight, name.c_str(), why,
                   sizeof why) != 0) {
        fprintf(stderr, "karvo: frame not saved: %s\n", why);
        return;
    }
    char dir[PATH_MAX];
    const char *where = getcwd(dir, sizeof dir) ? dir : ".";
    fprintf(stderr, "karvo: frame saved as %s/%s\n", where, name.c_str());
}

// Keypad keys by position, whatever Num Lock says; the others by what they type.
static WindowKey keyof(const SDL_Keysym &sym)
{
    static const struct {
        SDL_Scancode code;
        WindowKey key;
    } places[] = {
        {SDL_SCANCODE_KP_1, keypad1}, {SDL_SCANCODE_KP_2, keypad2}, {SDL_SCANCODE_KP_3, keypad3},
        {SDL_SCANCODE_KP_4, keypad4}, {SDL_SCANCODE_KP_5, keypad5}, {SDL_SCANCODE_KP_6, keypad6},
        {SDL_SCANCODE_KP_7, keypad7}, {SDL_SCANCODE_KP_8, keypad8}, {SDL_SCANCODE_KP_9, keypad9},
        {SDL_SCANCODE_UP, keyup},     {SDL_SCANCODE_DOWN, keydown}, {SDL_SCANCODE_LEFT, keyleft},
        {SDL_SCANCODE_RIGHT, keyright}, {SDL_SCANCODE_KP_ENTER, keyenter},
        {SDL_SCANCODE_KP_PLUS, keyplus}, {SDL_SCANCODE_KP_MINUS, keyminus},
    };
    static const struct {
        SDL_Keycode code;
        WindowKey key;
    } typed[] = {
        {SDLK_RETURN, keyenter}, {SDLK_SPACE, keyspace}, {SDLK_PLUS, keyplus},
        // The plus key unshifted on many layouts.
        {SDLK_EQUALS, keyplus},  {SDLK_MINUS, keyminus},
    };
    for (const auto &p : places)
        if (p.code == sym.scancode)
            return p.key;
    for (const auto &t : typed)
        if (t.code == sym.sym)
            return t.key;
    return keynone;
}
