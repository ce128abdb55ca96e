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

// gdAlphaBlend of one fixed source colour over any destination, looked up instead of
// computed: the blend of each channel depends only on that channel and on the two alphas,
// and the source alpha is fixed, so the destination alpha picks a row of three 256-entry
// channel tables. Rows are filled from gdAlphaBlend itself the first time a destination
// alpha turns up, so the results are the library's to the bit; a faded snapshot is opaque
// throughout and only ever needs the row of alpha 0.
struct blendtable {
    int colour;
    bool ready[gdAlphaMax + 1];
    uint8_t alpha[gdAlphaMax + 1];
    uint8_t channel[gdAlphaMax + 1][3][256];
};

struct buttonbox {
    int x1, y1, x2, y2;
};

static blendtable fillblend = {buttonfill, {}, {}, {}};
static blendtable borderblend = {buttonborder, {}, {}, {}};
static uint8_t fadetable[256];
static bool fadeready;

static void makefadetable();
static buttonbox buttonat(int k);
static bool blendsdirectly(gdImagePtr im, const buttonbox &b);
static void blendrun(gdImagePtr im, blendtable &t, int y, int x1, int x2);
static void blendcolumn(gdImagePtr im, blendtable &t, int x, int y1, int y2);
static void blendbox(gdImagePtr im, blendtable &t, const buttonbox &b);
static void blendoutline(gdImagePtr im, blendtable &t, const buttonbox &b);
static const uint8_t *blendrow(blendtable &t, int alpha);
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
        // Clearing the top byte makes every map pixel opaque, whatever alpha its tile
        // had: an opaque colour replaces the black one as a set pixel would.
        for (int x = 0; x < columns; x++)
            row[x] &= 0xFFFFFF;
    }
    return 0;
}

int fade_display(gdImagePtr *im)
{
    gdImagePtr image = *im;
    if (image == nullptr || !image->trueColor)
        return 0;
    if (!fadeready)
        makefadetable();
    for (int y = 0; y < image->sy; y++) {
        int *row = image->tpixels[y];
        for (int x = 0; x < image->sx; x++) {
            uint32_t p = (uint32_t)row[x];
            // Alpha 0: the faded pixel is opaque and would replace the old one outright.
            row[x] = (int)(((uint32_t)fadetable[(p >> 16) & 0xFF] << 16) |
                           ((uint32_t)fadetable[(p >> 8) & 0xFF] << 8) | fadetable[p & 0xFF]);
        }
    }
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
            // Outside the image the library reads black.
            const int *row = y < image->sy ? image->tpixels[y] : nullptr;
            int x = 0;
            for (; row != nullptr && x < inside; x++)
                storepixel(out + 2 * x, rgb565((uint32_t)row[x]));
            for (; x < columns; x++)
                storepixel(out + 2 * x, 0);
        }
    }
    FbRender_Flush();
    return 0;
}

// Bytes below 30 are lifted by 120 first, so black does not turn into a mid grey but into
// a light one like the rest of the faded map.
static void makefadetable()
{
    for (int c = 0; c < 256; c++) {
        int v = c;
        if (v < 30)
            v += 120;
        if (v < 185)
            v += 70;
        fadetable[c] = (uint8_t)v;
    }
    fadeready = true;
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

// The tables reproduce the library's blended drawing for a plain true-colour image (line
// width 1, blending on) and a box whose outline has distinct sides: on a box only one or
// two pixels high or wide the library draws some outline pixels twice, and those few
// boxes (on tiny screens) are left to the library itself.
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
    int *row = im->tpixels[y];
    int lastalpha = -1;
    const uint8_t *tab = nullptr;
    uint32_t alpha = 0;
    for (int x = x1; x <= x2; x++) {
        uint32_t p = (uint32_t)row[x];
        int a = (int)((p >> 24) & 0x7F);
        // Neighbouring pixels nearly always share their alpha.
        if (a != lastalpha) {
            tab = blendrow(t, a);
            alpha = (uint32_t)t.alpha[a] << 24;
            lastalpha = a;
        }
        row[x] = blendwith(tab, alpha, p);
    }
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
        t.ready[alpha] = true;
    }
    return &t.channel[alpha][0][0];
}

static int blendpixel(blendtable &t, int pixel)
{
    uint32_t p = (uint32_t)pixel;
    int a = (int)((p >> 24) & 0x7F);
    return blendwith(blendrow(t, a), (uint32_t)t.alpha[a] << 24, p);
}

static int blendwith(const uint8_t *tab, uint32_t alpha, uint32_t p)
{
    return (int)(alpha | ((uint32_t)tab[(p >> 16) & 0xFF] << 16) |
                 ((uint32_t)tab[256 + ((p >> 8) & 0xFF)] << 8) | tab[512 + (p & 0xFF)]);
}
