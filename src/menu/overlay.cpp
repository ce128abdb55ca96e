// Snapshot, fade, button grid and write-back shared by the menus and pointer tools. Every
// screen-sized loop works on whole rows of the image (tpixels) and of the back buffer: a
// library call per pixel costs more than the rest of a menu's opening together.
#include "menu/overlay.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbrender.h"
#include "map/compose.h"
#include "menu/blend.h"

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
static const int buttongap = 5;     // outline to zone line, and outline to screen edge
static const int labeldrop = 5;     // top and bottom labels sit this far below the centre
// Screen rows are worked in blocks of this many pixels: a loop of fixed length is one the
// compiler turns into vector code at the optimisation level the device is built with.
enum { block = 16 };

struct buttonbox {
    int x1, y1, x2, y2;
};

static void maskrow(uint32_t *row, int n);
static void faderow(int *row, int n);
static uint32_t fadeword(uint32_t v);
static buttonbox buttonat(int k);

int read_display(gdImagePtr *im)
{
    *im = gdImageCreateTrueColor(ScreenWidth, ScreenHeight);
    if (*im == nullptr)
        return 0;
    snapshotrows(*im, 0, (*im)->sy);
    return 0;
}

void snapshotrows(gdImagePtr im, int from, int to)
{
    // The viewport starts at the image's top-left corner; what lies beyond it stays
    // black, and nothing beyond the image is asked of the tile cache.
    int columns = std::min(xvpsize, im->sx);
    int rows = std::min(std::min(yvpsize, im->sy), to);
    if (columns <= 0)
        return;
    for (int y = from; y < rows; y++) {
        // A pixel row is an int array; reading it as unsigned is allowed aliasing.
        uint32_t *row = reinterpret_cast<uint32_t *>(im->tpixels[y]);
        getcolorrow(xvp, yvp + y, columns, row);
        maskrow(row, columns);
    }
}

int fade_display(gdImagePtr *im)
{
    gdImagePtr image = *im;
    if (image == nullptr || !image->trueColor)
        return 0;
    faderows(image, 0, image->sy);
    return 0;
}

void faderows(gdImagePtr im, int from, int to)
{
    for (int y = from; y < to && y < im->sy; y++)
        faderow(im->tpixels[y], im->sx);
}

int menuebuttons(gdImagePtr *im, const char *l1, const char *l2, const char *l3,
                 const char *l4, const char *l5, const char *l6, const char *l7,
                 const char *l8, const char *l9, int selected)
{
    gdImagePtr image = *im;
    if (image == nullptr)
        return 0;
    const char *labels[9] = {l1, l2, l3, l4, l5, l6, l7, l8, l9};
    for (int k = 1; k <= 9; k++)
        menuebutton(image, k, labels[k - 1], selected == k);
    return 0;
}

void menuebutton(gdImagePtr image, int k, const char *label, bool selected)
{
    // The Giant font only fits the buttons of the 480-pixel screen.
    gdFontPtr font = ScreenWidth == 480 ? gdFontGetGiant() : gdFontGetLarge();
    buttonbox b = buttonat(k);
    blendfilledbox(image, buttonfill, b.x1, b.y1, b.x2, b.y2);
    if (selected)
        blendfilledbox(image, buttonfill, b.x1, b.y1, b.x2, b.y2);
    blendoutlinebox(image, buttonborder, b.x1, b.y1, b.x2, b.y2);
    if (label == nullptr)
        label = "";
    int n = (int)strlen(label);
    int drop = (k >= 4 && k <= 6) ? 0 : labeldrop;
    int x = b.x1 + (b.x2 - b.x1) / 2 - (font->w * n) / 2;
    int y = b.y1 + (b.y2 - b.y1) / 2 - font->h / 2 + drop;
    gdImageString(image, font, x, y, (unsigned char *)const_cast<char *>(label), labelcolour);
}

static const int readingzones[9] = {zonetopleft,    zonetop,    zonetopright,
                                    zoneleft,       zonecentre, zoneright,
                                    zonebottomleft, zonebottom, zonebottomright};

int menuebuttonsbyzone(gdImagePtr *im, const char *const labels[9])
{
    if (*im == nullptr)
        return 0;
    for (int k = 1; k <= 9; k++)
        menuebutton(*im, k, labels[readingzone(k)], false);
    return 0;
}

int readingzone(int k) { return readingzones[k - 1]; }

int write_display(gdImagePtr *im)
{
    gdImagePtr image = *im;
    // The configured screen never exceeds the device's (checked at start); the writable
    // area only keeps a misconfigured screen inside the back buffer.
    int columns = (int)std::min<long long>(ScreenWidth, backarea.columns);
    int rows = (int)std::min<long long>(ScreenHeight, backarea.rows);
    if (fbbackp != nullptr && image != nullptr && image->trueColor) {
        int inside = std::min(columns, image->sx);
        for (int y = 0; y < rows; y++) {
            char *out = fbbackp + y * backarea.stride;
            int x = 0;
            if (y < image->sy) {
                packrgb565(out, image->tpixels[y], inside);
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

// Button k of the reading order: the zone lines of the menu's touch zones run through the
// middle of the gaps between the outlines.
static buttonbox buttonat(int k)
{
    ZoneLines z = zonelines(menumargin, ScreenWidth, ScreenHeight);
    int l = (int)z.left, r = (int)z.right, t = (int)z.top, b = (int)z.bottom;
    int left[3] = {buttongap, l + buttongap, r + buttongap};
    int right[3] = {l - buttongap, r - buttongap, ScreenWidth - buttongap};
    int top[3] = {buttongap, t + buttongap, b + buttongap};
    int bottom[3] = {t - buttongap, b - buttongap, ScreenHeight - buttongap};
    int column = (k - 1) % 3;
    int row = (k - 1) / 3;
    return buttonbox{left[column], top[row], right[column], bottom[row]};
}
