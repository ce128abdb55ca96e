#include "pngencode.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// At level 8 the real map tiles come out a few per cent smaller than with zlib's level 6
// (libpng's default, which gd's writer used), in two thirds of zlib's instructions; level 6
// is cheaper but makes one file in ten larger.
enum { LEVEL = 8 };

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));

// The row filters the files use. The viewer undoes these three in a few word operations a
// pixel on the device's core, where the other two (average and Paeth) cost it far more:
// without them the shared USGS tiles load in 0.82 times the instructions and take 0.6 %
// more bytes (scripts/tilebench.sh).
enum { FILTER_NONE, FILTER_SUB, FILTER_UP, FILTERS };

static void pngfilter(const unsigned char *rows, size_t rowbytes, int height, int bpp, bool choose,
                      unsigned char *out);
static void filterrow(const unsigned char *x, const unsigned char *p, size_t n, int bpp,
                      unsigned char *const tries[FILTERS], size_t sums[FILTERS]);
static unsigned weight(unsigned char v);
static void addweights(u8x16 v, u16x8 *lanes);
static void flush(u16x8 lanes[FILTERS], size_t sums[FILTERS]);
static void packindexes(const PngImage &im, int depth, size_t rowbytes, unsigned char *rows);
static void chunk(std::vector<unsigned char> *png, const char *type, const unsigned char *data, size_t n);
static void put32(unsigned char *at, uint32_t v);

int pngencode(const PngImage &im, std::vector<unsigned char> *png)
{
    int depth = 8, bpp = im.colourtype == PNG_RGBA ? 4 : im.colourtype == PNG_RGB ? 3 : 1;
    if (im.colourtype == PNG_PALETTE)
        depth = im.colours <= 2 ? 1 : im.colours <= 4 ? 2 : im.colours <= 16 ? 4 : 8;
    size_t rowbytes = ((size_t)im.width * bpp * depth + 7) / 8, height = (size_t)im.height;
    // Left uninitialised: every byte is written before it is read.
    std::unique_ptr<unsigned char[]> filtered, packed, compressed;
    size_t filteredsize = height * (rowbytes + 1), compressedsize = 0;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
        libdeflate_alloc_compressor(LEVEL), libdeflate_free_compressor);
    try {
        filtered.reset(new unsigned char[filteredsize]);
        const unsigned char *rows = im.pixels;
        if (depth < 8) {
            packed.reset(new unsigned char[height * rowbytes]);
            packindexes(im, depth, rowbytes, packed.get());
            rows = packed.get();
        }
        pngfilter(rows, rowbytes, im.height, bpp, im.colourtype != PNG_PALETTE, filtered.get());
        if (!compressor)
            return 1;
        compressedsize = libdeflate_zlib_compress_bound(compressor.get(), filteredsize);
        compressed.reset(new unsigned char[compressedsize]);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    size_t n = libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredsize, compressed.get(),
                                        compressedsize);
    if (n == 0)
        return 1;

    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[13] = {0}, trns[6] = {0};
    put32(header, (uint32_t)im.width);
    put32(header + 4, (uint32_t)im.height);
    header[8] = (unsigned char)depth;
    header[9] = (unsigned char)im.colourtype;
    try {
        png->insert(png->end(), signature, signature + 8);
        chunk(png, "IHDR", header, sizeof header);
        if (im.colourtype == PNG_PALETTE)
            chunk(png, "PLTE", im.palette, 3 * (size_t)im.colours);
        if (im.colourtype == PNG_RGB && im.transparent >= 0) {
            trns[1] = (unsigned char)(im.transparent >> 16);
            trns[3] = (unsigned char)(im.transparent >> 8);
            trns[5] = (unsigned char)im.transparent;
            chunk(png, "tRNS", trns, sizeof trns);
        }
        chunk(png, "IDAT", compressed.get(), n);
        chunk(png, "IEND", nullptr, 0);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    return 0;
}

// The filtered rows (rowbytes bytes of bpp bytes a pixel), each after its filter type:
// chosen per row when choose is set, else filter none throughout.
static void pngfilter(const unsigned char *rows, size_t rowbytes, int height, int bpp, bool choose,
                      unsigned char *out)
{
    if (!choose) {
        for (int y = 0; y < height; y++) {
            *out++ = FILTER_NONE;
            memcpy(out, rows + y * rowbytes, rowbytes);
            out += rowbytes;
        }
        return;
    }
    // Rows with bpp zero bytes before them, so that the byte left of the first pixel is
    // read as zero as the filters want; the row above the first is all zeros.
    std::vector<unsigned char> scratch((FILTERS + 2) * (rowbytes + (size_t)bpp), 0);
    unsigned char *above = scratch.data(), *current = above + rowbytes + bpp;
    unsigned char *tries[FILTERS];
    for (int f = 0; f < FILTERS; f++)
        tries[f] = current + (f + 1) * (rowbytes + bpp);
    for (int y = 0; y < height; y++) {
        memcpy(current + bpp, rows + y * rowbytes, rowbytes);
        size_t sums[FILTERS];
        filterrow(current + bpp, above + bpp, rowbytes, bpp, tries, sums);
        // The first of the least sums, in the order none, sub, up.
        int best = FILTER_NONE;
        for (int f = FILTER_SUB; f < FILTERS; f++)
            if (sums[f] < sums[best])
                best = f;
        *out++ = (unsigned char)best;
        memcpy(out, best == FILTER_NONE ? current + bpp : tries[best], rowbytes);
        out += rowbytes;
        std::swap(above, current);
    }
}

// Each filter of row x (p above it; both with bpp readable zero bytes before them) into
// tries, and the sum of each filter's bytes taken as signed values, made positive.
static void filterrow(const unsigned char *x, const unsigned char *p, size_t n, int bpp,
                      unsigned char *const tries[FILTERS], size_t sums[FILTERS])
{
    const unsigned char *a = x - bpp;
    u16x8 acc[FILTERS] = {};
    for (int k = 0; k < FILTERS; k++)
        sums[k] = 0;
    size_t i = 0;
    for (int round = 1; i + 16 <= n; i += 16, round++) {
        u8x16 vx, va, vp;
        memcpy(&vx, x + i, 16);
        memcpy(&va, a + i, 16);
        memcpy(&vp, p + i, 16);
        u8x16 f[FILTERS] = {vx, vx - va, vx - vp};
        for (int k = 0; k < FILTERS; k++) {
            if (k > FILTER_NONE)
                memcpy(tries[k] + i, &f[k], 16);
            addweights(f[k], &acc[k]);
        }
        if (round % 128 == 0)
            flush(acc, sums);
    }
    flush(acc, sums);
    for (; i < n; i++) {
        unsigned char f[FILTERS] = {x[i], (unsigned char)(x[i] - a[i]), (unsigned char)(x[i] - p[i])};
        for (int k = 0; k < FILTERS; k++) {
            tries[k][i] = f[k];
            sums[k] += weight(f[k]);
        }
    }
}

// A filtered byte's weight: its distance from zero taken as a signed byte.
static unsigned weight(unsigned char v)
{
    return v < 128 ? v : 256 - v;
}

// Adds the weights of v's bytes to the lanes, two bytes to each: a lane holds the sum of
// 128 calls (at most 256 each) before it is flushed.
static void addweights(u8x16 v, u16x8 *lanes)
{
    u8x16 negated = -v;
    u16x8 weights = (u16x8)(v < negated ? v : negated);
    *lanes += (weights & 0xFF) + (weights >> 8);
}

static void flush(u16x8 lanes[FILTERS], size_t sums[FILTERS])
{
    for (int k = 0; k < FILTERS; k++) {
        for (int lane = 0; lane < 8; lane++)
            sums[k] += lanes[k][lane];
        lanes[k] = u16x8{};
    }
}

static void packindexes(const PngImage &im, int depth, size_t rowbytes, unsigned char *rows)
{
    memset(rows, 0, rowbytes * (size_t)im.height);
    int perbyte = 8 / depth;
    for (int y = 0; y < im.height; y++) {
        const unsigned char *from = im.pixels + (size_t)y * im.width;
        unsigned char *to = rows + (size_t)y * rowbytes;
        for (int x = 0; x < im.width; x++)
            to[x / perbyte] |= (unsigned char)(from[x] << (8 - depth * (x % perbyte + 1)));
    }
}

static void chunk(std::vector<unsigned char> *png, const char *type, const unsigned char *data, size_t n)
{
    size_t at = png->size();
    png->resize(at + 12 + n);
    unsigned char *b = png->data() + at;
    put32(b, (uint32_t)n);
    memcpy(b + 4, type, 4);
    if (n)
        memcpy(b + 8, data, n);
    put32(b + 8 + n, libdeflate_crc32(0, b + 4, 4 + n));
}

static void put32(unsigned char *at, uint32_t v)
{
    at[0] = (unsigned char)(v >> 24);
    at[1] = (unsigned char)(v >> 16);
    at[2] = (unsigned char)(v >> 8);
    at[3] = (unsigned char)v;
}
