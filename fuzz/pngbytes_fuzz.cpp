// The fast decoder against the libpng paths, byte for byte: the tile the loader makes with
// it and without it must be the same for any file; a file it takes must be one that libpng
// reads to its end without a warning or an error; and decoding in steps of a few rows, as
// the viewer does while it waits, must give what one call gives.
#include "config/settings.h"
#include "tile/pngbytes.h"
#include "map/tilecache.h"
#include "tile/tiledecode.h"
#include "scratch.h"

#include <csetjmp>
#include <cstring>
#include <png.h>
#include <sys/stat.h>
#include <vector>

static const int tilesize = 64;

struct Input {
    const uint8_t *data;
    size_t size, at;
};

static void readinput(png_structp png, png_bytep to, png_size_t n)
{
    Input *in = (Input *)png_get_io_ptr(png);
    if (in->size - in->at < n)
        png_error(png, "short");
    memcpy(to, in->data + in->at, n);
    in->at += n;
}

[[noreturn]] static void libpngspoke(png_structp, png_const_charp message)
{
    fprintf(stderr, "libpng would have said: %s\n", message);
    abort();
}

// Reads the whole file with libpng as the library does, aborting at any warning or error.
static void readsilently(const uint8_t *data, size_t size)
{
    Input in = {data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpngspoke, libpngspoke);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &in, readinput);
    png_read_info(png, info);
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); y++)
        png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

static std::vector<int> loadtile(bool fast)
{
    decodebytesfirst = fast;
    loadpng(&tile[1], 1);
    std::vector<int> pixels;
    for (int y = 0; y < tile[1]->sy; y++)
        pixels.insert(pixels.end(), tile[1]->tpixels[y], tile[1]->tpixels[y] + tile[1]->sx);
    freetiles();
    return pixels;
}

// The rows a step follow from the input, so that every step size is met.
static void decodeinsteps(gdImagePtr whole, int kind, const uint8_t *data, size_t size)
{
    gdImagePtr im = gdImageCreateTrueColor(tilesize, tilesize);
    BytesDecode *d = startbytes(im, data, size);
    int stepped = DECODED_BYLIBRARY;
    uint32_t rows = 1 + (uint32_t)(size % 7);
    if (d != nullptr)
        while ((stepped = stepbytes(d, rows)) == DECODED_MORE)
            ;
    stopbytes(d);
    if (stepped != kind)
        abort();
    for (int y = 0; kind != DECODED_BYLIBRARY && y < tilesize; y++)
        if (memcmp(im->tpixels[y], whole->tpixels[y], tilesize * sizeof(int)) != 0)
            abort();
    gdImageDestroy(im);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enterscratch();
    mkdir("10", 0755);
    mkdir("10/100", 0755);
    writeinput("10/100/200.png", data, size);
    xtiles = ytiles = 2;
    xtilesize = ytilesize = tilesize;
    zoomlevel = 10;
    toplefttile_x = 100;
    toplefttile_y = 200;
    debug = 0;
    gdImagePtr im = gdImageCreateTrueColor(tilesize, tilesize);
    int kind = decodebytes(im, data, size);
    bool taken = kind != DECODED_BYLIBRARY;
    decodeinsteps(im, kind, data, size);
    gdImageDestroy(im);
    if (taken)
        readsilently(data, size);
    if (loadtile(true) != loadtile(false))
        abort();
    return 0;
}
