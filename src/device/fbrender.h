// The framebuffer: device memory mapped from the display, one back buffer of the same
// size that everything draws into, and the colour rules. RGB565, low byte first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/fb.h>

#include "device/rgb565.h"

extern int fbfd;
extern struct fb_fix_screeninfo finfo;
extern struct fb_var_screeninfo vinfo;
extern unsigned long screensize;
extern char *fbp;
extern char *fbbackp;

void FbRender_Open();
void FbRender_Close();
void FbRender_Clear(int firstline, int lines, int color);
void FbRender_Flush();
void FbRender_Scroll(int dst, int src, int count);
int FbRender_ScreenWidth();
int FbRender_ScreenHeight();
int FbRender_Bpp();
void FbRender_PutPixel(int x, int y, int color);
int Color(int r, int g, int b);
// Works out the back buffer's writable area (backarea.h) from the screen information and
// the buffer's size; called by FbRender_Open, and by tests that set up a back buffer of
// their own.
void findbackarea();

// Bytes per back-buffer row: xres × 2, which on the 16 bpp device is its own row,
// xres × bits_per_pixel / 8. Other framebuffers keep the same RGB565 back buffer and the
// flush converts it (fbconvert.h).
inline long fbstride() { return (long)vinfo.xres * 2; }
