// Seeds of tile_fuzz, tiledecode_fuzz and pngbytes_fuzz: PNG files of the kinds tiles are
// made of, and some the library alone decodes.
#include "seeds.h"

#include <gd.h>
#include <png.h>

#include <csetjmp>
#include <vector>

// Paints small images with gd, or writes rows straight through libpng, and returns each as the
// bytes of a PNG file. gdpng encodes an image and then destroys it, so the caller must not use the
// image afterwards. The same list is registered for three fuzz targets.
static std::string gdpng(gdImagePtr im)
{
    int size = 0;
    void *bytes = gdImagePngPtr(im, &size);
    std::string s((const char *)bytes, (size_t)size);
    gdFree(bytes);
    gdImageDestroy(im);
    return s;
}

static gdImagePtr palette(int w, int h, int colours, bool transparent)
{
    gdImagePtr im = gdImageCreate(w, h);
    // The remainder is taken before the subtraction, which keeps green within 0 to 255: i = 9
    // gives 270 % 256 = 14, so 241.
    for (int i = 0; i < colours; i++)
        gdImageColorAllocate(im, 40 * i % 256, 255 - 30 * i % 256, 90);
    if (transparent)
        gdImageColorTransparent(im, 1);
    // The remainder keeps each index among the allocated colours: of 16, x = 60 and y = 63 give 15
    // + 21 = 36, so index 4.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            gdImageSetPixel(im, x, y, (x / 4 + y / 3) % colours);
    return im;
}

static gdImagePtr truecolour(int w, int h, bool alpha)
{
    gdImagePtr im = gdImageCreateTrueColor(w, h);
    gdImageSaveAlpha(im, alpha ? 1 : 0);
    // With blending off, each pixel is stored with its alpha instead of being mixed into the black
    // background.
    gdImageAlphaBlending(im, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            gdImageSetPixel(im, x, y, gdTrueColorAlpha(x * 4 % 256, y * 4 % 256, (x + y) % 256, alpha ? x % 128 : 0));
    return im;
}

static gdImagePtr interlaced(gdImagePtr im)
{
    gdImageInterlace(im, 1);
    return im;
}

static void appendbytes(png_structp png, png_bytep data, png_size_t n)
{
    ((std::string *)png_get_io_ptr(png))->append((const char *)data, n);
}

// libpng's default flush expects a FILE, but the pointer here is a string, so an empty function
// takes its place.
static void flushnothing(png_structp) {}

// A file written with libpng: grey or 16-bit kinds, with a text chunk.
static std::string rawpng(int w, int h, int type, int depth)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here, so the structures are freed on failure too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out;
    }
    png_set_write_fn(png, &out, appendbytes, flushnothing);
    png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text text = {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = (png_charp) "Comment";
    text.text = (png_charp) "tile";
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    // The row length depends on type and depth: 32 pixels take 8 bytes as 2-bit grey and 192 as
    // 16-bit RGB.
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    for (int y = 0; y < h; y++) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = (unsigned char)(i * 7 + y * 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

static Seeds tileseeds()
{
    // The 100 by 30 and 40 by 80 images differ from the 64 by 64 tile in both directions. The last
    // seed is a bare PNG signature.
    return {
        gdpng(palette(64, 64, 16, false)),
        gdpng(palette(64, 64, 2, true)),
        gdpng(palette(100, 30, 200, false)),
        gdpng(truecolour(64, 64, false)),
        gdpng(truecolour(40, 80, true)),
        gdpng(interlaced(palette(64, 64, 4, false))),
        gdpng(interlaced(truecolour(64, 64, false))),
        rawpng(64, 64, PNG_COLOR_TYPE_GRAY, 8),
        rawpng(32, 32, PNG_COLOR_TYPE_GRAY, 2),
        rawpng(32, 32, PNG_COLOR_TYPE_RGB, 16),
        rawpng(32, 32, PNG_COLOR_TYPE_RGB, 8),
        std::string("\x89PNG\r\n\x1a\n", 8),
    };
}

KARVO_FUZZ_SEEDS(tile_fuzz, tileseeds);
KARVO_FUZZ_SEEDS(tiledecode_fuzz, tileseeds);
KARVO_FUZZ_SEEDS(pngbytes_fuzz, tileseeds);
