// The rows of a plain RGB tile file unfiltered into the tile in one pass. The row above is
// read back from the tile, one word a pixel, instead of from the file's bytes. On the
// device's core (no SIMD) Up, Sub and Average add the three bytes of a pixel in one word;
// Paeth works a channel at a time.
#include "tile/rgbrows.h"

#include <cstdint>

static const uint32_t lowbits = 0x7F7F7F, highbits = 0x808080;

static inline uint32_t bytes(const unsigned char *from)
{
    return from[2] + ((uint32_t)from[1] << 8) + ((uint32_t)from[0] << 16);
}

// The three bytes of p and q added each on its own, modulo 256: the low seven bits of
// each added, the top bit of each set apart.
static inline uint32_t addbytes(uint32_t p, uint32_t q)
{
    return ((p & lowbits) + (q & lowbits)) ^ ((p ^ q) & highbits);
}

// Each byte of p and q averaged, rounded down.
static inline uint32_t averagebytes(uint32_t p, uint32_t q)
{
    return (p & q) + (((p ^ q) >> 1) & lowbits);
}

static void none(int *__restrict to, const unsigned char *__restrict from, int w)
{
    for (int x = 0; x < w; x++, from += 3)
        to[x] = (int)bytes(from);
}

static void sub(int *__restrict to, const unsigned char *__restrict from, int w)
{
    uint32_t left = 0;
    for (int x = 0; x < w; x++, from += 3)
        to[x] = (int)(left = addbytes(left, bytes(from)));
}

static void up(int *__restrict to, const int *__restrict above, const unsigned char *__restrict from, int w)
{
    for (int x = 0; x < w; x++, from += 3)
        to[x] = (int)addbytes((uint32_t)above[x], bytes(from));
}

static void average(int *__restrict to, const int *__restrict above, const unsigned char *__restrict from, int w)
{
    uint32_t left = 0;
    for (int x = 0; x < w; x++, from += 3)
        to[x] = (int)(left = addbytes(averagebytes(left, (uint32_t)above[x]), bytes(from)));
}

// Where the pixel above equals the one above left, Paeth's predictor is the left pixel
// (a quarter of the pixels of a scanned map), taken whole. The compiler's scheduling
// would start the other way's work before the test, at twice the instructions on the
// device.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-schedule-insns", "no-code-hoisting")))
#endif
static void paethrow(int *__restrict to, const int *__restrict above, const unsigned char *__restrict from, int w)
{
    // Green stays in its place in the pixel (the predictor's choice does not change when
    // all three values are scaled), which saves shifting it out.
    uint32_t r = 0, g = 0, b = 0, upleft = 0;
    for (int x = 0; x < w; x++, from += 3) {
        uint32_t upper = (uint32_t)above[x];
        if (upper == upleft) {
            r = (from[0] + r) & 0xFF;
            g = (((uint32_t)from[1] << 8) + g) & 0xFF00;
            b = (from[2] + b) & 0xFF;
        } else {
            r = (from[0] + (uint32_t)paeth((int)r, (int)(upper >> 16), (int)(upleft >> 16))) & 0xFF;
            g = (((uint32_t)from[1] << 8) + (uint32_t)paeth((int)g, (int)(upper & 0xFF00), (int)(upleft & 0xFF00))) &
                0xFF00;
            b = (from[2] + (uint32_t)paeth((int)b, (int)upper & 0xFF, (int)upleft & 0xFF)) & 0xFF;
        }
        to[x] = (int)(b + g + (r << 16));
        upleft = upper;
    }
}

void rgbrow(int *__restrict to, const int *__restrict above, const unsigned char *__restrict from, int w,
            int filter)
{
    switch (filter) {
    case 0: none(to, from, w); break;
    case 1: sub(to, from, w); break;
    case 2: up(to, above, from, w); break;
    case 3: average(to, above, from, w); break;
    default: paethrow(to, above, from, w); break;
    }
}
