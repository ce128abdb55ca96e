// Framebuffers whose rows or pixels are not the back buffer's. The back buffer is always
// RGB565, xres × 2 bytes a row; a driver may pad its rows (line_length) or hold another
// true-colour format (32 bpp XRGB, BGR565, 24 bpp, ...). The flush then converts every
// row on its way to the device instead of copying the buffer in one piece.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/fb.h>

struct FbLayout {
    int bytes;        // bytes per device pixel: 2, 3 or 4
    long stride;      // bytes per device row
    int drop[3];      // red, green, blue: the 8-bit value is shifted right by drop ...
    int shift[3];     // ... and then left by shift into the device pixel
    uint32_t fill;    // bits set in every device pixel (an alpha channel: opaque)
    bool samepixels;  // the device pixel is the back buffer's: rows are copied as they are
    int wholebytes;   // 32 bpp, colours in whole bytes: 1 red in byte 2 (XRGB), 2 red in
                      // byte 0 (XBGR), 0 otherwise; converted many pixels at a time
};

// True for the framebuffer the program was made for: 16 bits per pixel, RGB565 (or no
// colour fields given at all, as some drivers leave them), rows of xres × 2 bytes (or no
// line length given). The flush copies such a screen in one piece.
bool fbisplain(const struct fb_fix_screeninfo *fix, const struct fb_var_screeninfo *var);

// Works out how to show the back buffer on any other framebuffer. Returns nullptr and
// fills layout when it can be shown, otherwise the reason why not, as a short phrase.
const char *fblayout(const struct fb_fix_screeninfo *fix, const struct fb_var_screeninfo *var,
                     FbLayout *layout);

// Bytes of device memory the rows of a height-row screen take; SIZE_MAX when that many do
// not fit in a size_t (no mapping can be that long).
size_t fblength(const FbLayout *layout, unsigned height);

// Converts width × height back-buffer pixels (RGB565, low byte first, rows of width × 2
// bytes) into device memory with the layout's stride and pixel format. Padding bytes at
// the end of each device row are left as they are.
void fbconvert(char *device, const char *back, unsigned width, unsigned height,
               const FbLayout *layout);
