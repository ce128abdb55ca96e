// Translucent boxes blended straight into an image's pixel rows, to the bit as the
// library's own rectangle drawing blends them: a library call per pixel would cost more than
// the rest of a menu's opening together.
#include "menu/blend.h"

#include "device/vectors.h"

#include <gd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Tables are kept for this many colours at once; the menus blend two, fill and outline.
enum { tableslots = 4 };

// gdAlphaBlend of one fixed source colour over any destination. The blend of each channel
// depends only on that channel and on the two alphas, and the source is fixed, so the
// destination alpha picks a row of three 256-entry channel tables. A row is filled from
// gdAlphaBlend itself the first time its alpha turns up, so the results are the library's
// to the bit. Over an opaque destination the library's weights add up to 127, and its
// weighted mean (source × sw + destination × dw) / 127 needs only 16-bit adds, shifts and
// one multiply, which the compiler vectorises; a row whose 768 entries all agree with that
// arithmetic lets spans of its alpha be blended without lookups. A faded snapshot is
// opaque throughout.
struct blendform {
    bool exact;
    uint32_t from;   // destination alpha, in place
    uint32_t alpha;  // result alpha, in place
    uint16_t k[3];   // source channel × source weight
    uint16_t weight; // destination weight
};

struct blendtable {
    bool used;
    int colour;
    bool ready[gdAlphaMax + 1];
    uint8_t alpha[gdAlphaMax + 1];
    uint8_t channel[gdAlphaMax + 1][3][256];
    blendform form[gdAlphaMax + 1];
};

struct box {
    int x1, y1, x2, y2;
};

static blendtable tables[tableslots];
static int nexttable = 0;
static blendtable &tablefor(int colour);
static bool blendsdirectly(gdImagePtr im, const box &b);
static void blendrun(gdImagePtr im, blendtable &t, int y, int x1, int x2);
static void blendcolumn(gdImagePtr im, blendtable &t, int x, int y1, int y2);
static void blendbox(gdImagePtr im, blendtable &t, const box &b);
static void blendoutline(gdImagePtr im, blendtable &t, const box &b);
static const uint8_t *blendrow(blendtable &t, int alpha);
static blendform findform(const blendtable &t, int alpha);
static void blendspan(blendtable &t, int *px, int n);
static bool spanhasalpha(const int *px, int n, uint32_t alpha);
static void blendlanes(int *px, int n, const blendform &f);
static uint16_t blendchannel(uint16_t k, uint16_t weight, uint16_t v);
template <typename T> static T divide127(T n);
#if !KARVO_VECTORS
static uint32_t divide127pair(uint32_t n);
#endif
static int blendpixel(blendtable &t, int pixel);
static int blendwith(const uint8_t *tab, uint32_t alpha, uint32_t p);

void blendfilledbox(gdImagePtr im, int colour, int x1, int y1, int x2, int y2)
{
    box b = {x1, y1, x2, y2};
    if (blendsdirectly(im, b))
        blendbox(im, tablefor(colour), b);
    else
        gdImageFilledRectangle(im, x1, y1, x2, y2, colour);
}

void blendoutlinebox(gdImagePtr im, int colour, int x1, int y1, int x2, int y2)
{
    box b = {x1, y1, x2, y2};
    if (blendsdirectly(im, b))
        blendoutline(im, tablefor(colour), b);
    else
        gdImageRectangle(im, x1, y1, x2, y2, colour);
}

// A table depends on its colour alone, so a slot taken over by another colour only costs
// the refilling of its rows.
static blendtable &tablefor(int colour)
{
    for (blendtable &t : tables)
        if (t.used && t.colour == colour)
            return t;
    blendtable &t = tables[nexttable];
    nexttable = (nexttable + 1) % tableslots;
    t.used = true;
    t.colour = colour;
    memset(t.ready, 0, sizeof t.ready);
    return t;
}

// Blending here reproduces the library's drawing for a plain true-colour image (line width
// 1, blending on) and a box whose outline has distinct sides: on a box only one or two
// pixels high or wide the library draws some outline pixels twice, and those few boxes
// (on tiny screens) are left to the library itself.
static bool blendsdirectly(gdImagePtr im, const box &b)
{
    bool blending = im->alphaBlendingFlag == gdEffectAlphaBlend ||
                    im->alphaBlendingFlag == gdEffectNormal;
    return im->trueColor && im->thick == 1 && blending && b.x2 - b.x1 >= 1 &&
           b.y2 - b.y1 >= 2;
}

// Pixels are clipped to the image's clipping rectangle, as every set pixel is.
static void blendrun(gdImagePtr im, blendtable &t, int y, int x1, int x2)
{
    if (y < im->cy1 || y > im->cy2)
        return;
    x1 = std::max(x1, im->cx1);
    x2 = std::min(x2, im->cx2);
    if (x1 <= x2)
        blendspan(t, im->tpixels[y] + x1, x2 - x1 + 1);
}

static void blendcolumn(gdImagePtr im, blendtable &t, int x, int y1, int y2)
{
    if (x < im->cx1 || x > im->cx2)
        return;
    y1 = std::max(y1, im->cy1);
    y2 = std::min(y2, im->cy2);
    for (int y = y1; y <= y2; y++)
        im->tpixels[y][x] = blendpixel(t, im->tpixels[y][x]);
}

static void blendbox(gdImagePtr im, blendtable &t, const box &b)
{
    for (int y = b.y1; y <= b.y2; y++)
        blendrun(im, t, y, b.x1, b.x2);
}

// Top and bottom sides take the corners; the left and right sides stop one pixel short of
// them, so no corner is blended twice.
static void blendoutline(gdImagePtr im, blendtable &t, const box &b)
{
    blendrun(im, t, b.y1, b.x1, b.x2);
    blendrun(im, t, b.y2, b.x1, b.x2);
    blendcolumn(im, t, b.x1, b.y1 + 1, b.y2 - 1);
    blendcolumn(im, t, b.x2, b.y1 + 1, b.y2 - 1);
}

// The red, green and blue tables for one destination alpha, one after the other.
static const uint8_t *blendrow(blendtable &t, int alpha)
{
    if (!t.ready[alpha]) {
        for (int v = 0; v < 256; v++) {
            int dst = (alpha << 24) | (v << 16) | (v << 8) | v;
            int out = gdAlphaBlend(dst, t.colour);
            t.channel[alpha][0][v] = (uint8_t)((out >> 16) & 0xFF);
            t.channel[alpha][1][v] = (uint8_t)((out >> 8) & 0xFF);
            t.channel[alpha][2][v] = (uint8_t)(out & 0xFF);
            t.alpha[alpha] = (uint8_t)((out >> 24) & 0x7F);
        }
        t.form[alpha] = findform(t, alpha);
        t.ready[alpha] = true;
    }
    return &t.channel[alpha][0][0];
}

// The weights as the library derives them from the two alphas.
static blendform findform(const blendtable &t, int alpha)
{
    blendform f = {};
    uint32_t sa = ((uint32_t)t.colour >> 24) & 0x7F;
    uint32_t sw = gdAlphaMax - sa;
    uint32_t dw = (gdAlphaMax - (uint32_t)alpha) * sa / gdAlphaMax;
    if (sw + dw != 127)
        return f;
    f.from = (uint32_t)alpha << 24;
    f.alpha = (uint32_t)t.alpha[alpha] << 24;
    for (int c = 0; c < 3; c++)
        f.k[c] = (uint16_t)((((uint32_t)t.colour >> (16 - 8 * c)) & 0xFF) * sw);
    f.weight = (uint16_t)dw;
    f.exact = true;
    for (int c = 0; c < 3; c++)
        for (int v = 0; v < 256; v++)
            if (blendchannel(f.k[c], f.weight, (uint16_t)v) != t.channel[alpha][c][v])
                f.exact = false;
    return f;
}

// A span whose pixels all have one alpha with an exact form is blended by arithmetic, any
// other by the tables; on a faded snapshot every span is of the first kind.
static void blendspan(blendtable &t, int *px, int n)
{
    int a = (int)(((uint32_t)px[0] >> 24) & 0x7F);
    blendrow(t, a);
    if (t.form[a].exact && spanhasalpha(px, n, (uint32_t)a << 24)) {
        blendlanes(px, n, t.form[a]);
        return;
    }
    for (int i = 0; i < n; i++)
        px[i] = blendpixel(t, px[i]);
}

#if KARVO_VECTORS
static bool spanhasalpha(const int *px, int n, uint32_t alpha)
{
    u32x4 differ = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        u32x4 p;
        memcpy(&p, px + i, sizeof p);
        differ |= (p & 0x7F000000u) ^ alpha;
    }
    uint32_t rest = differ[0] | differ[1] | differ[2] | differ[3];
    for (; i < n; i++)
        rest |= ((uint32_t)px[i] & 0x7F000000u) ^ alpha;
    return rest == 0;
}

// A pixel masked to red and blue is two 16-bit lanes, and shifted down and masked to green
// it is one (beside an empty lane), so four pixels at a time are blended as 16-bit lanes
// without taking the channels apart. The red-blue constant is laid out through a pixel
// word, which keeps it in the lanes of red and blue whatever the host's byte order. The
// last pixels of the span go through a padded group of four.
static void blendlanes(int *px, int n, const blendform &f)
{
    const uint32_t krbword = ((uint32_t)f.k[0] << 16) | f.k[2];
    const u16x8 krb = (u16x8)(u32x4{krbword, krbword, krbword, krbword});
    const u16x8 kg = u16x8{} + f.k[1];
    const u16x8 w = u16x8{} + f.weight;
    const uint32_t alpha = f.alpha;
    int i = 0;
    for (; i < n; i += 4) {
        u32x4 p;
        int rest = n - i;
        if (rest >= 4) {
            memcpy(&p, px + i, sizeof p);
        } else {
            for (int j = 0; j < 4; j++)
                p[j] = (uint32_t)px[i + (j < rest ? j : 0)];
        }
        u16x8 rb = divide127(krb + (u16x8)(p & 0x00FF00FFu) * w);
        u16x8 g = divide127(kg + (u16x8)((p >> 8) & 0xFFu) * w);
        u32x4 out = (u32x4)rb | (((u32x4)g & 0xFFFFu) << 8) | alpha;
        if (rest >= 4) {
            memcpy(px + i, &out, sizeof out);
        } else {
            for (int j = 0; j < rest; j++)
                px[i + j] = (int)out[j];
        }
    }
}

#else
static bool spanhasalpha(const int *px, int n, uint32_t alpha)
{
    uint32_t differ = 0;
    for (int i = 0; i < n; i++)
        differ |= ((uint32_t)px[i] & 0x7F000000u) ^ alpha;
    return differ == 0;
}

// Without vectors the same 16-bit lanes are the two halves of a 32-bit word: red and blue
// in one word, green in another, each lane at most 255 × 127, so nothing carries from one
// lane into the other.
static void blendlanes(int *px, int n, const blendform &f)
{
    const uint32_t krb = ((uint32_t)f.k[0] << 16) | f.k[2];
    const uint32_t kg = f.k[1];
    const uint32_t w = f.weight;
    for (int i = 0; i < n; i++) {
        uint32_t p = (uint32_t)px[i];
        uint32_t rb = divide127pair(krb + (p & 0x00FF00FFu) * w);
        uint32_t g = divide127pair(kg + ((p >> 8) & 0xFFu) * w);
        px[i] = (int)(rb | (g << 8) | f.alpha);
    }
}

// divide127 in both 16-bit halves of a word at once: each shift is masked to the bits of
// its own lane.
static uint32_t divide127pair(uint32_t n)
{
    const uint32_t lane = 0x01FF01FFu;
    uint32_t h = (n >> 7) & lane;
    uint32_t m = h + (n & 0x007F007Fu);
    return h + (((m + ((m >> 7) & lane) + 0x00010001u) >> 7) & lane);
}
#endif

// One channel the way blendlanes does it, for matching the tables.
static uint16_t blendchannel(uint16_t k, uint16_t weight, uint16_t v)
{
    return divide127((uint16_t)(k + v * weight));
}

// n / 127 for any 16-bit n, in 16 bits: with n = 128h + l, n / 127 is h + (h + l) / 127,
// and h + l is small enough for the short form (m + m / 128 + 1) / 128.
template <typename T> static T divide127(T n)
{
    T h = n >> 7;
    T m = h + (n & 127);
    return h + ((m + (m >> 7) + 1) >> 7);
}

static int blendpixel(blendtable &t, int pixel)
{
    uint32_t p = (uint32_t)pixel;
    int a = (int)((p >> 24) & 0x7F);
    const uint8_t *tab = blendrow(t, a); // fills t.alpha[a] too
    return blendwith(tab, (uint32_t)t.alpha[a] << 24, p);
}

static int blendwith(const uint8_t *tab, uint32_t alpha, uint32_t p)
{
    return (int)(alpha | ((uint32_t)tab[(p >> 16) & 0xFF] << 16) |
                 ((uint32_t)tab[256 + ((p >> 8) & 0xFF)] << 8) | tab[512 + (p & 0xFF)]);
}
