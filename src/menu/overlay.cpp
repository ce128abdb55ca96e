// Snapshot, fade, button grid and write-back shared by the menus and pointer tools. Every
// screen-sized loop works on whole rows of the image (tpixels) and of the back buffer: a
// library call per pixel costs more than the rest of a menu's opening together.
#include "menu/overlay.h"

#include "config/settings.h"
#include "device/fbrender.h"
#include "map/compose.h"

#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Translucent, so the faded map shows through the buttons.
static const int buttonfill = 0x405A5A8C;
static const int buttonborder = 0x403C3C78;
static const int labelcolour = 0x000000;
static const int buttonmargin = 15; // percent, the same band as the menu's touch zones
static const int buttongap = 5;     // outline to zone line, and outline to screen edge
static const int labeldrop = 5;     // top and bottom labels sit this far below the centre
// Screen rows are worked in blocks of this many pixels: a loop of fixed length is one the
// compiler turns into vector code at the optimisation level the device is built with.
enum { block = 16 };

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

// The compiler's generic vectors: SSE2 on a desktop, NEON on the device.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));

struct blendtable {
    int colour;
    bool ready[gdAlphaMax + 1];
    uint8_t alpha[gdAlphaMax + 1];
    uint8_t channel[gdAlphaMax + 1][3][256];
    blendform form[gdAlphaMax + 1];
};

struct buttonbox {
    int x1, y1, x2, y2;
};

static blendtable fillblend = {buttonfill, {}, {}, {}, {}};
static blendtable borderblend = {buttonborder, {}, {}, {}, {}};
static void maskrow(uint32_t *row, int n);
static void faderow(int *row, int n);
static uint32_t fadeword(uint32_t v);
static void packrow(char *out, const int *row, int n);
static buttonbox buttonat(int k);
static bool blendsdirectly(gdImagePtr im, const buttonbox &b);
static void blendrun(gdImagePtr im, blendtable &t, int y, int x1, int x2);
static void blendcolumn(gdImagePtr im, blendtable &t, int x, int y1, int y2);
static void blendbox(gdImagePtr im, blendtable &t, const buttonbox &b);
static void blendoutline(gdImagePtr im, blendtable &t, const buttonbox &b);
static const uint8_t *blendrow(blendtable &t, int alpha);
static blendform findform(const blendtable &t, int alpha);
static void blendspan(blendtable &t, int *px, int n);
static bool spanhasalpha(const int *px, int n, uint32_t alpha);
static void blendlanes(int *px, int n, const blendform &f);
static uint16_t blendchannel(uint16_t k, uint16_t weight, uint16_t v);
template <typename T> static T divide127(T n);
static int blendpixel(blendtable &t, int pixel);
static int blendwith(const uint8_t *tab, uint32_t alpha, uint32_t p);

int read_display(gdImagePtr *im)
{
    *im = gdImageCreateTrueColor(ScreenWidth, ScreenHeight);
    if (*im == nullptr)
        return 0;
    // The viewport starts at the image's top-left corner; what lies beyond it stays
    // black, and nothing beyond the image is asked of the tile cache.
    int columns = std::min(xvpsize, (*im)->sx);
    int rows = std::min(yvpsize, (*im)->sy);
    if (columns <= 0)
        return 0;
    for (int y = 0; y < rows; y++) {
        // A pixel row is an int array; reading it as unsigned is allowed aliasing.
        uint32_t *row = reinterpret_cast<uint32_t *>((*im)->tpixels[y]);
        getcolorrow(xvp, yvp + y, columns, row);
        maskrow(row, columns);
    }
    return 0;
}

int fade_display(gdImagePtr *im)
{
    gdImagePtr image = *im;
    if (image == nullptr || !image->trueColor)
        return 0;
    for (int y = 0; y < image->sy; y++)
        faderow(image->tpixels[y], image->sx);
    return 0;
}

int menuebuttons(gdImagePtr *im, const char *l1, const char *l2, const char *l3,
                 const char *l4, const char *l5, const char *l6, const char *l7,
                 const char *l8, const char *l9, int selected)
{
    gdImagePtr image = *im;
    if (image == nullptr)
        return 0;
    const char *labels[9] = {l1, l2, l3, l4, l5, l6, l7, l8, l9};
    // The Giant font only fits the buttons of the 480-pixel screen.
    gdFontPtr font = ScreenWidth == 480 ? gdFontGetGiant() : gdFontGetLarge();
    for (int k = 1; k <= 9; k++) {
        buttonbox b = buttonat(k);
        if (blendsdirectly(image, b)) {
            blendbox(image, fillblend, b);
            if (selected == k)
                blendbox(image, fillblend, b);
            blendoutline(image, borderblend, b);
        } else {
            gdImageFilledRectangle(image, b.x1, b.y1, b.x2, b.y2, buttonfill);
            if (selected == k)
                gdImageFilledRectangle(image, b.x1, b.y1, b.x2, b.y2, buttonfill);
            gdImageRectangle(image, b.x1, b.y1, b.x2, b.y2, buttonborder);
        }
        const char *label = labels[k - 1] != nullptr ? labels[k - 1] : "";
        int n = (int)strlen(label);
        int drop = (k >= 4 && k <= 6) ? 0 : labeldrop;
        int x = b.x1 + (b.x2 - b.x1) / 2 - (font->w * n) / 2;
        int y = b.y1 + (b.y2 - b.y1) / 2 - font->h / 2 + drop;
        gdImageString(image, font, x, y, (unsigned char *)const_cast<char *>(label),
                      labelcolour);
    }
    return 0;
}

int write_display(gdImagePtr *im)
{
    gdImagePtr image = *im;
    long stride = fbstride();
    // The configured screen never exceeds the device's (checked at start); the limits
    // only keep a misconfigured screen inside the back buffer.
    int columns = stride > 0 ? (int)std::min<long>(ScreenWidth, stride / 2) : 0;
    int rows = stride > 0 ? (int)std::min<long>(ScreenHeight, (long)(screensize / stride)) : 0;
    if (fbbackp != nullptr && image != nullptr && image->trueColor) {
        int inside = std::min(columns, image->sx);
        for (int y = 0; y < rows; y++) {
            char *out = fbbackp + y * stride;
            int x = 0;
            if (y < image->sy) {
                packrow(out, image->tpixels[y], inside);
                x = inside;
            }
            // Beyond a smaller image the library reads black.
            for (; x < columns; x++)
                storepixel(out + 2 * x, 0);
        }
    }
    FbRender_Flush();
    return 0;
}

// Clearing the top byte makes every map pixel opaque, whatever alpha its tile had: an
// opaque colour replaces the black one as a set pixel would.
static void maskrow(uint32_t *row, int n)
{
    int x = 0;
    for (; x + block <= n; x += block)
        for (int i = 0; i < block; i++)
            row[x + i] &= 0xFFFFFF;
    for (; x < n; x++)
        row[x] &= 0xFFFFFF;
}

// The faded pixel has alpha 0: opaque, it would replace the old one outright.
static void faderow(int *row, int n)
{
    int x = 0;
    for (; x + block <= n; x += block)
        for (int i = 0; i < block; i++)
            row[x + i] = (int)fadeword((uint32_t)row[x + i]);
    for (; x < n; x++)
        row[x] = (int)fadeword((uint32_t)row[x]);
}

// Each colour byte c: below 30 it gains 120, then below 185 it gains 70, so black turns
// into a light grey like the rest of the faded map instead of a mid grey. The four bytes
// of the word are done at once: a byte's top bit marks the comparison, and no byte can
// carry into the next, as none grows beyond 254.
static uint32_t fadeword(uint32_t v)
{
    const uint32_t top = 0x80808080u, rest = 0x7F7F7F7Fu;
    // (v & rest) + 128 - n reaches a byte's top bit exactly when its low seven bits are n
    // or more.
    uint32_t below30 = ~(v | ((v & rest) + 0x62626262u)) & top;
    v += below30 - (below30 >> 4); // 120 = 0x80 - 0x08
    uint32_t below185 = ~(v & ((v & rest) + 0x47474747u)) & top; // 185 = 128 + 57
    v += (below185 >> 1) + (below185 >> 5) + (below185 >> 6);   // 70 = 0x40 + 0x04 + 0x02
    return v & 0xFFFFFF;
}

// RGB565, alpha ignored, low byte first; eight pixels at a time narrowed from 32-bit lanes
// to 16-bit ones.
static void packrow(char *out, const int *row, int n)
{
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        u32x8 p;
        memcpy(&p, row + x, sizeof p);
        u32x8 v = ((p >> 8) & 0xF800u) | ((p >> 5) & 0x07E0u) | ((p >> 3) & 0x001Fu);
        u16x8 packed = __builtin_convertvector(v, u16x8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        packed = (u16x8)((packed << 8) | (packed >> 8));
#endif
        memcpy(out + 2 * x, &packed, sizeof packed);
    }
    for (; x < n; x++)
        storepixel(out + 2 * x, rgb565((uint32_t)row[x]));
}

// Button k of the reading order: the zone lines of the menu's touch zones run through the
// middle of the gaps between the outlines.
static buttonbox buttonat(int k)
{
    int cw = (buttonmargin * ScreenWidth) / 100;
    int ch = (buttonmargin * ScreenHeight) / 100;
    int cx = ScreenWidth / 2;
    int cy = ScreenHeight / 2;
    int left[3] = {buttongap, cx - cw + buttongap, cx + cw + buttongap};
    int right[3] = {cx - cw - buttongap, cx + cw - buttongap, ScreenWidth - buttongap};
    int top[3] = {buttongap, cy - ch + buttongap, cy + ch + buttongap};
    int bottom[3] = {cy - ch - buttongap, cy + ch - buttongap, ScreenHeight - buttongap};
    int column = (k - 1) % 3;
    int row = (k - 1) / 3;
    return buttonbox{left[column], top[row], right[column], bottom[row]};
}

// Blending here reproduces the library's drawing for a plain true-colour image (line width
// 1, blending on) and a box whose outline has distinct sides: on a box only one or two
// pixels high or wide the library draws some outline pixels twice, and those few boxes
// (on tiny screens) are left to the library itself.
static bool blendsdirectly(gdImagePtr im, const buttonbox &b)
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

static void blendbox(gdImagePtr im, blendtable &t, const buttonbox &b)
{
    for (int y = b.y1; y <= b.y2; y++)
        blendrun(im, t, y, b.x1, b.x2);
}

// Top and bottom sides take the corners; the left and right sides stop one pixel short of
// them, so no corner is blended twice.
static void blendoutline(gdImagePtr im, blendtable &t, const buttonbox &b)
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
