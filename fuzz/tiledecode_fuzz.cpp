// The direct decoder against the library: wherever it decodes a file itself, the tile must
// hold exactly what the library's decoding and the per-pixel rules give (a palette index
// through its colour, a true-colour source copied onto a black tile), and the library must
// accept the file too. Where it leaves the file to the library, the tile is black.
#include "config/settings.h"
#include "tile/tiledecode.h"
#include "scratch.h"

#include <gd.h>

static const int tilesize = 64;

static gdImagePtr reference(gdImagePtr src)
{
    gdImagePtr dst = gdImageCreateTrueColor(tilesize, tilesize);
    if (src->trueColor) {
        gdImageCopy(dst, src, 0, 0, 0, 0, src->sx, src->sy);
        return dst;
    }
    for (int y = 0; y < src->sy; y++)
        for (int x = 0; x < src->sx; x++) {
            int i = gdImageGetPixel(src, x, y);
            gdImageSetPixel(dst, x, y, src->red[i] * 65536 + src->green[i] * 256 + src->blue[i]);
        }
    return dst;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/tile.png";
    writeinput(path.c_str(), data, size);
    xtilesize = ytilesize = tilesize;
    gdImagePtr tile = gdImageCreateTrueColor(tilesize, tilesize);
    FILE *f = fopen(path.c_str(), "rb");
    int kind = decodeinto(tile, f);
    fclose(f);
    if (kind == DECODED_PALETTE || kind == DECODED_TRUECOLOUR) {
        gdImagePtr src = gdImageCreateFromPngPtr((int)size, (void *)data);
        if (src == nullptr || (kind == DECODED_PALETTE) != !src->trueColor)
            abort();
        gdImagePtr want = reference(src);
        for (int y = 0; y < tilesize; y++)
            for (int x = 0; x < tilesize; x++)
                if (tile->tpixels[y][x] != want->tpixels[y][x])
                    abort();
        gdImageDestroy(want);
        gdImageDestroy(src);
    } else {
        for (int y = 0; y < tilesize; y++)
            for (int x = 0; x < tilesize; x++)
                if (tile->tpixels[y][x] != 0)
                    abort();
    }
    gdImageDestroy(tile);
    return 0;
}
