// The seam between the device layer and the machine it runs on. The framebuffer and
// touchscreen code above it is the same on every backend; only these calls differ.
//   fbdev    - the real Linux framebuffer and touch device (default)
//   headless - a regular file as screen memory, so another process sees every frame
//   sdl      - a desktop window; the mouse is the pen
// The backend comes from KARVO_PLATFORM, paths from KARVO_FBDEV and KARVO_TSDEV, the
// emulated screen size from KARVO_FB_MODE (WIDTHxHEIGHT, 16 bits per pixel).
#pragma once
#include <cstddef>
#include <sys/types.h>
#include <linux/fb.h>

struct Platform {
    const char *name;
    int (*fbopen)(const char *path);                     // descriptor or -1
    int (*fbgetfix)(int fd, struct fb_fix_screeninfo *); // 0 on success
    int (*fbgetvar)(int fd, struct fb_var_screeninfo *); // 0 on success
    // Switching the panel on; nullptr where there is no panel. 0 on success.
    int (*fbputvar)(int fd, struct fb_var_screeninfo *); // sets the mode, as FBIOPUT_VSCREENINFO
    int (*fbunblank)(int fd);                             // FBIOBLANK, FB_BLANK_UNBLANK
    void *(*fbmap)(int fd, size_t size);                 // MAP_FAILED on failure
    void (*fbshown)(const char *mem, size_t size);       // after every flush copy
    int (*tsopen)(const char *path, int flags);          // descriptor or -1
    ssize_t (*tsread)(int fd, void *buf, size_t size);
    int (*tsrequest)(int fd, unsigned long request, unsigned long arg);
    void (*tswait)(int fd); // sleeps until a touch read may find a record
};

// The backend named by KARVO_PLATFORM; an unknown name ends the process (EXIT_PLATFORM).
const Platform *platform();
// Tests hand in a backend of their own (a device that refuses a call, say); nullptr goes
// back to KARVO_PLATFORM.
void useplatform(const Platform *p);
const char *fbdevpath(); // KARVO_FBDEV or "/dev/fb"
const char *tsdevpath(); // KARVO_TSDEV or "/dev/ts"
// KARVO_FB_MODE as width and height, each a whole number from 1 to fbmodemax; 480x272
// when unset. false for any other value (the sizes are then 480x272 too).
bool fbmode(unsigned *width, unsigned *height);
const unsigned fbmodemax = 8192;
// The whole number at the start of s, digits only (no sign, blank or base prefix), into
// value: the character after it, or nullptr when s starts with no digit or the number is
// larger than max.
const char *wholenumber(const char *s, unsigned long max, unsigned long *value);

// Screen information of an emulated screen: KARVO_FB_MODE, 16 bits per pixel. The variable
// information cannot be read (-1) when KARVO_FB_MODE is malformed.
void emulatedfix(struct fb_fix_screeninfo *fix, const char *id);
int emulatedvar(struct fb_var_screeninfo *var);

// The device's own touch calls, shared by the backends that read a real touch file.
int devtsopen(const char *path, int flags);
ssize_t devtsread(int fd, void *buf, size_t size);
int devtsrequest(int fd, unsigned long request, unsigned long arg);
void devtswait(int fd);

extern const Platform fbdevplatform;
extern const Platform headlessplatform;
extern const Platform sdlplatform;
