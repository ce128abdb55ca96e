// Converting the RGB565 back buffer for framebuffers that are not RGB565 with packed rows.
#include "device/fbconvert.h"

#include <climits>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

static bool isrgb565(const struct fb_var_screeninfo *var);
static bool nocolourfields(const struct fb_var_screeninfo *var);
static const char *checkfield(const struct fb_bitfield *field, unsigned bpp, uint32_t *used);
static void convertrow(char *__restrict out, const char *__restrict in, unsigned width,
                       const FbLayout *l);
static int wholebytes(const FbLayout *l);
static unsigned convertwide(char *__restrict out, const char *__restrict in, unsigned width,
                            const FbLayout *l);

bool fbisplain(const struct fb_fix_screeninfo *fix, const struct fb_var_screeninfo *var)
{
    return var->bits_per_pixel == 16 && (isrgb565(var) || nocolourfields(var)) &&
           (fix->line_length == 0 || fix->line_length == var->xres * 2);
}

const char *fblayout(const struct fb_fix_screeninfo *fix, const struct fb_var_screeninfo *var,
                     FbLayout *layout)
{
    unsigned bpp = var->bits_per_pixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return "only 16, 24 and 32 bits per pixel are shown";
    // Palettes, planes, grey levels and the drivers' own formats hold no plain colour.
    if (fix->type != FB_TYPE_PACKED_PIXELS || fix->visual != FB_VISUAL_TRUECOLOR ||
        var->grayscale != 0 || var->nonstd != 0)
        return "not packed true-colour pixels";
    int bytes = (int)bpp / 8;
    // In 64 bits: on a 32-bit device a driver's row could exceed a long.
    unsigned long long row = (unsigned long long)var->xres * (unsigned)bytes;
    unsigned long long stride = fix->line_length ? fix->line_length : row;
    if (stride < row)
        return "line length shorter than a row of pixels";
    if (stride > LONG_MAX)
        return "rows longer than this machine can address";
    FbLayout l = {};
    l.bytes = bytes;
    l.stride = (long)stride;
    if (bpp == 16 && nocolourfields(var)) {
        l.drop[0] = 3, l.drop[1] = 2, l.drop[2] = 3;
        l.shift[0] = 11, l.shift[1] = 5, l.shift[2] = 0;
    } else {
        const struct fb_bitfield *fields[3] = {&var->red, &var->green, &var->blue};
        uint32_t used = 0;
        for (int i = 0; i < 3; i++) {
            if (const char *why = checkfield(fields[i], bpp, &used))
                return why;
            l.drop[i] = 8 - (int)fields[i]->length;
            l.shift[i] = (int)fields[i]->offset;
        }
        if (var->transp.length > 0) {
            uint32_t before = used;
            if (const char *why = checkfield(&var->transp, bpp, &used))
                return why;
            l.fill = used & ~before;
        }
    }
    l.samepixels = bpp == 16 && l.fill == 0 && l.drop[0] == 3 && l.drop[1] == 2 &&
                   l.drop[2] == 3 && l.shift[0] == 11 && l.shift[1] == 5 && l.shift[2] == 0;
    l.wholebytes = wholebytes(&l);
    *layout = l;
    return nullptr;
}

size_t fblength(const FbLayout *layout, unsigned height)
{
    size_t length;
    if (__builtin_mul_overflow((size_t)layout->stride, (size_t)height, &length))
        return SIZE_MAX;
    return length;
}

void fbconvert(char *device, const char *back, unsigned width, unsigned height,
               const FbLayout *layout)
{
    size_t row = (size_t)width * 2;
    for (unsigned y = 0; y < height; y++) {
        char *out = device + (size_t)y * layout->stride;
        const char *in = back + y * row;
        if (layout->samepixels)
            memcpy(out, in, row);
        else
            convertrow(out, in, width, layout);
    }
}

static bool isrgb565(const struct fb_var_screeninfo *var)
{
    return var->red.offset == 11 && var->red.length == 5 && var->green.offset == 5 &&
           var->green.length == 6 && var->blue.offset == 0 && var->blue.length == 5 &&
           !var->red.msb_right && !var->green.msb_right && !var->blue.msb_right;
}

static bool nocolourfields(const struct fb_var_screeninfo *var)
{
    return var->red.length == 0 && var->green.length == 0 && var->blue.length == 0 &&
           var->red.offset == 0 && var->green.offset == 0 && var->blue.offset == 0;
}

// A colour field must lie inside the pixel, apart from the others, most significant bit
// first; more than 8 bits would only repeat the 8-bit value's bits.
static const char *checkfield(const struct fb_bitfield *field, unsigned bpp, uint32_t *used)
{
    if (field->length == 0 || field->length > 8 || field->msb_right)
        return "a colour field of no bits, more than 8 bits or reversed bits";
    if (field->offset >= bpp || field->length > bpp - field->offset)
        return "a colour field outside the pixel";
    uint32_t mask = (uint32_t)(((1ull << field->length) - 1) << field->offset);
    if (*used & mask)
        return "overlapping colour fields";
    *used |= mask;
    return nullptr;
}

// The back buffer is RGB565 low byte first; so is every device pixel, whatever its width.
typedef uint16_t __attribute__((may_alias)) backpixel;
typedef uint16_t __attribute__((may_alias, aligned(1))) devpixel16;
typedef uint32_t __attribute__((may_alias, aligned(1))) devpixel32;

static inline uint16_t tohost16(uint16_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap16(v);
#endif
    return v;
}

static inline uint32_t tolittle32(uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Each channel is widened to 8 bits by repeating its top bits (so white stays white), then
// cut to the device field's width: a device field as wide as the back buffer's gets the
// back buffer's bits back unchanged.
// The device memory and the back buffer never overlap, which lets the compiler convert
// several pixels at a time; its full cost model is what lets it widen 16-bit pixels to 32
// bits in vector registers (a tenth of the time of one pixel at a time).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
static void convertrow(char *__restrict out, const char *__restrict in, unsigned width,
                       const FbLayout *l)
{
    unsigned done = l->wholebytes ? convertwide(out, in, width, l) : 0;
    out += done * l->bytes;
    in += done * 2;
    width -= done;
    const backpixel *src = (const backpixel *)in;
    const int dr = l->drop[0], dg = l->drop[1], db = l->drop[2];
    const int sr = l->shift[0], sg = l->shift[1], sb = l->shift[2];
    const uint32_t fill = l->fill;
    auto pixel = [=](uint32_t p) {
        uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        r = (r << 3) | (r >> 2);
        g = (g << 2) | (g >> 4);
        b = (b << 3) | (b >> 2);
        return ((r >> dr) << sr) | ((g >> dg) << sg) | ((b >> db) << sb) | fill;
    };
    if (l->bytes == 4) {
        devpixel32 *dst = (devpixel32 *)out;
        for (unsigned x = 0; x < width; x++)
            dst[x] = tolittle32(pixel(tohost16(src[x])));
    } else if (l->bytes == 2) {
        devpixel16 *dst = (devpixel16 *)out;
        for (unsigned x = 0; x < width; x++)
            dst[x] = tohost16((uint16_t)pixel(tohost16(src[x])));
    } else {
        for (unsigned x = 0; x < width; x++) {
            uint32_t v = pixel(tohost16(src[x]));
            out[3 * x] = (char)v;
            out[3 * x + 1] = (char)(v >> 8);
            out[3 * x + 2] = (char)(v >> 16);
        }
    }
}

static int wholebytes(const FbLayout *l)
{
    bool bytes = l->bytes == 4 && l->drop[0] == 0 && l->drop[1] == 0 && l->drop[2] == 0 &&
                 l->shift[1] == 8 && (l->fill & 0x00FFFFFF) == 0;
    if (bytes && l->shift[0] == 16 && l->shift[2] == 0)
        return 1;
    if (bytes && l->shift[0] == 0 && l->shift[2] == 16)
        return 2;
    return 0;
}

#if defined(__x86_64__)
// Sixteen pixels a step in 16-bit lanes: a channel of n bits at the top of a lane times
// 2^16 / 2^n × (1 + 2^-n) and kept high gives the channel widened to 8 bits with its top
// bits repeated, exactly as the one-pixel conversion; the lanes are then interleaved into
// the 32-bit pixels. Runs where the processor has AVX2 (x86 machines since 2013).
__attribute__((target("avx2"))) static unsigned convertavx2(char *__restrict out,
                                                             const char *__restrict in,
                                                             unsigned width, const FbLayout *l)
{
    const __m256i redbits = _mm256_set1_epi16((short)0xF800);
    const __m256i greenbits = _mm256_set1_epi16(0x07E0);
    const __m256i widen5 = _mm256_set1_epi16(264), widen6 = _mm256_set1_epi16((short)8320);
    const __m256i top = _mm256_set1_epi16((short)(l->fill >> 16));
    const bool redlow = l->wholebytes == 2;
    unsigned x = 0;
#pragma GCC unroll 2
    for (; x + 16 <= width; x += 16) {
        __m256i p = _mm256_loadu_si256((const __m256i *)(in + 2 * x));
        // Pixels 0-3, 8-11, 4-7, 12-15: the lane-wise interleaving below restores the order.
        p = _mm256_permute4x64_epi64(p, 0xD8);
        __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(p, redbits), widen5);
        __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(p, greenbits), widen6);
        __m256i b = _mm256_mulhi_epu16(_mm256_slli_epi16(p, 11), widen5);
        __m256i low = _mm256_or_si256(redlow ? r : b, _mm256_slli_epi16(g, 8));
        __m256i high = _mm256_or_si256(redlow ? b : r, top);
        _mm256_storeu_si256((__m256i *)(out + 4 * x), _mm256_unpacklo_epi16(low, high));
        _mm256_storeu_si256((__m256i *)(out + 4 * x + 32), _mm256_unpackhi_epi16(low, high));
    }
    return x;
}
#endif

// The pixels of a row's start that a wide conversion has done; the rest goes one by one.
static unsigned convertwide(char *__restrict out, const char *__restrict in, unsigned width,
                            const FbLayout *l)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return convertavx2(out, in, width, l);
#endif
    (void)out, (void)in, (void)width, (void)l;
    return 0;
}
