#include "window/pngwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gd.h>

int expandrgb565(unsigned pixel)
{
    unsigned r = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    return (int)((((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2)));
}

int writefbpng(const unsigned char *frame, int width, int height, const char *path, char *why,
               size_t whysize)
{
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    if (!im) {
        snprintf(why, whysize, "no memory for a %dx%d image", width, height);
        return 1;
    }
    // Whole rows through the pixel array: one library call per pixel would dominate the
    // run time of a tour that saves dozens of frames.
    for (int y = 0; y < height; y++) {
        const unsigned char *row = frame + (size_t)y * (size_t)width * 2;
        int *out = im->tpixels[y];
        for (int x = 0; x < width; x++)
            out[x] = expandrgb565((unsigned)row[2 * x] | ((unsigned)row[2 * x + 1] << 8));
    }
    int failed = writegdpng(im, path, why, whysize);
    gdImageDestroy(im);
    return failed;
}

int writegdpng(gdImagePtr im, const char *path, char *why, size_t whysize)
{
    int size = 0;
    void *png = gdImagePngPtr(im, &size);
    if (!png) {
        snprintf(why, whysize, "PNG encoding failed");
        return 1;
    }
    FILE *f = fopen(path, "wb");
    if (!f) {
        snprintf(why, whysize, "cannot write %s: %s", path, strerror(errno));
        gdFree(png);
        return 1;
    }
    // fclose reports what a full disk or a vanished SD card did to the buffered data.
    bool ok = fwrite(png, 1, (size_t)size, f) == (size_t)size;
    ok = (fclose(f) == 0) && ok;
    gdFree(png);
    if (!ok) {
        snprintf(why, whysize, "cannot write %s: %s", path, strerror(errno));
        return 1;
    }
    return 0;
}
