// A desktop window instead of the device: every flush is shown in it, the mouse is the
// pen (press and drag give pen-down records at the pointer, release a pen-up record, as
// the device's touchscreen does), keys tap the screen (sdlwindow.h), and closing the
// window ends the viewer with status 0.
#include "device/platform.h"

#include "config/exitstatus.h"
#include "window/sdlwindow.h"
#include "device/touch.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static SDL_Window *window;
static SDL_Renderer *renderer;
static SDL_Texture *texture;
static unsigned width, height;
static std::deque<TsEvent> pending;
static bool pendown;

static void pumpevents();

static int sdlopen(const char *) { return open("/dev/null", O_RDWR); }

static int sdlgetfix(int, struct fb_fix_screeninfo *fix)
{
    emulatedfix(fix, "karvo window");
    return 0;
}

static int sdlgetvar(int, struct fb_var_screeninfo *var)
{
    emulatedvar(var);
    return 0;
}

static void *sdlmap(int, size_t size)
{
    fbmode(&width, &height);
    window = openwindow(width, height);
    if (!window)
        return MAP_FAILED;
    renderer = SDL_CreateRenderer(window, -1, 0);
    texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565,
                                           SDL_TEXTUREACCESS_STREAMING, (int)width, (int)height)
                       : nullptr;
    if (!texture) {
        fprintf(stderr, "karvo: no window: %s\n", SDL_GetError());
        return MAP_FAILED;
    }
    // Mouse positions arrive in screen pixels whatever the window's scale.
    SDL_RenderSetLogicalSize(renderer, (int)width, (int)height);
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

static void sdlshown(const char *mem, size_t)
{
    SDL_UpdateTexture(texture, nullptr, mem, (int)width * 2);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    windowshown(mem);
    pumpevents();
}

static int sdltsopen(const char *, int) { return open("/dev/null", O_RDONLY); }

static ssize_t sdltsread(int, void *buf, size_t size)
{
    if (pending.empty())
        pumpevents();
    if (pending.empty() || size < sizeof(TsEvent))
        return -1;
    memcpy(buf, &pending.front(), sizeof(TsEvent));
    pending.pop_front();
    return sizeof(TsEvent);
}

static int sdltsrequest(int, unsigned long, unsigned long) { return 0; }

// Sleeps until the window has an event; the next read takes it. The timeout only bounds
// the sleep should a wake-up ever be missed.
static void sdltswait(int)
{
    if (pending.empty() && !windowwaits())
        SDL_WaitEventTimeout(nullptr, 500);
}

const Platform sdlplatform = {
    "sdl", sdlopen, sdlgetfix, sdlgetvar, nullptr, nullptr, sdlmap, sdlshown, sdltsopen, sdltsread, sdltsrequest,
    sdltswait,
};

static void pumpevents()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            exit(EXIT_QUIT);
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                pendown = true;
                pushpen(1, e.button.x, e.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if (pendown)
                pushpen(1, e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && pendown) {
                pendown = false;
                pushpen(0, e.button.x, e.button.y);
            }
            break;
        case SDL_KEYDOWN:
            windowkey(e.key);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED && texture) {
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
            }
            break;
        }
    }
}

void pushpen(int pen, int x, int y)
{
    TsEvent ev = {(int16_t)pen, (int16_t)x, (int16_t)y, 0};
    pending.push_back(ev);
}
