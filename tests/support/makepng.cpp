// PNG files of every kind written by libpng, for the decoders' tests.
#include "makepng.h"

#include <algorithm>
#include <csetjmp>
#include <vector>

// The pointer is the string handed to png_set_write_fn, so the file grows in memory.
static void appendbytes(png_structp png, png_bytep data, png_size_t n)
{
    ((std::string *)png_get_io_ptr(png))->append((const char *)data, n);
}
static void flushnothing(png_structp) {}

std::string makepng(const Made &m)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error, for example when png_set_IHDR refuses RGB with 4 bits a
    // channel; the empty string tells the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, appendbytes, flushnothing);
    png_set_IHDR(png, info, m.width, m.height, m.depth, m.type,
                 m.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, m.filter);
    // 4 entries at depth 2, but 200 and not 256 at depth 8. Zero also marks every other colour
    // type below.
    int entries = m.type == PNG_COLOR_TYPE_PALETTE ? std::min(1 << m.depth, 200) : 0;
    std::vector<png_color> palette(entries);
    // The casts wrap: entry 7 is red 259 - 256 = 3, green 178, blue 49.
    for (int i = 0; i < entries; i++)
        palette[i] = {(png_byte)(37 * i), (png_byte)(255 - 11 * i), (png_byte)(i * i)};
    if (entries > 0)
        png_set_PLTE(png, info, palette.data(), entries);
    if (m.transparency) {
        png_byte alphas[4] = {0, 128, 255, 7};
        png_color_16 key = {};
        key.red = key.gray = 3;
        key.green = 200;
        key.blue = 17;
        // Palette images use the alphas, at depth 1 just the first two, and later entries stay
        // opaque. Grey and RGB images use the key colour instead.
        png_set_tRNS(png, info, alphas, entries > 0 ? std::min(entries, 4) : 0, &key);
    }
    png_write_info(png, info);
    // Rows are packed: 61 pixels at depth 1 take 8 bytes.
    std::vector<unsigned char> image(png_get_rowbytes(png, info) * m.height);
    std::vector<png_bytep> rows(m.height);
    size_t rowbytes = png_get_rowbytes(png, info);
    for (int y = 0; y < m.height; y++) {
        rows[y] = image.data() + y * rowbytes;
        for (size_t i = 0; i < rowbytes; i++) {
            unsigned v = (unsigned)(i * 7 + y * 13 + (i * y) % 23 + m.seed * 101);
            // At depth 8 a byte is one palette index and must stay below 200. At smaller depths
            // the palette covers every value.
            if (entries > 0 && m.depth == 8)
                v %= entries;
            rows[y][i] = (unsigned char)v;
        }
        // The transparent colour key appears in the image.
        if (m.transparency && m.type == PNG_COLOR_TYPE_RGB && m.depth == 8 && rowbytes >= 3) {
            rows[y][0] = 3;
            rows[y][1] = 200;
            rows[y][2] = 17;
        }
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

