// Drawing primitives into the back buffer: lines, rectangles, filled circles and the two
// touch marks. Coordinates are carried as long long inside, so no argument, however far
// off the screen, can overflow on its way to the clipping tests.
#include "draw/draw.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/rgb565.h"
#include "device/touch.h"

#include <algorithm>

// The touch mark: black arms with a blue line along their upper and left side, so it
// shows on dark and light map areas alike.
static const int markblack = 0x000000;
static const int markblue = 0x1E90FF;
static const int markarm = 8;

static void storeat(long long x, long long y, uint16_t pixel);
static void drawrun(long long x, long long y, long long length, uint16_t pixel);
static void drawmark(int x, int y, bool layered);
static void draintouches(int x, int y);

int FixSqrt(uint32_t n)
{
    uint32_t root = 0;
    uint32_t rest = n;
    uint32_t bit = 0x40000000;
    while (bit != 0) {
        uint32_t t = root + bit;
        if (t <= rest) {
            rest -= t;
            root = t + bit;
        }
        root >>= 1;
        bit >>= 2;
    }
    if (rest > root)
        root++;
    return (int)root;
}

void DrawHorizontalLine(int x, int y, int length, int color)
{
    drawrun(x, y, length, (uint16_t)color);
}

void FillCircle(int cx, int cy, int r, int color)
{
    if (r < 0)
        return;
    // Rows off the screen draw nothing, so only the rows of the disc that meet the screen
    // are visited: a huge radius costs no more than the screen's height.
    long long first = std::max<long long>((long long)cy - r, 0);
    long long last = std::min<long long>((long long)cy + r, (long long)ScreenHeight - 1);
    for (long long i = first; i <= last; i++) {
        // Unsigned arithmetic wraps like the device's 32-bit ints for radii beyond 46340.
        uint32_t d = (uint32_t)(i - cy);
        long long h = FixSqrt((uint32_t)r * (uint32_t)r - d * d);
        drawrun(cx - h, i, 2 * h, (uint16_t)color);
    }
}

void PutLinePoint(int x, int y, int color, int width)
{
    if (width > 1)
        FillCircle(x, y, width, color);
    else
        storeat(x, y, (uint16_t)color);
}

void FB_PutPixel(int x, int y, int color)
{
    storeat((long long)x - 1, (long long)y - 1, rgb565((uint32_t)color));
}

void FB_HLine(int x1, int y, int x2, int color)
{
    drawrun((long long)x1 - 1, (long long)y - 1, (long long)x2 - x1 + 1, rgb565((uint32_t)color));
}

void FB_VLine(int x, int y1, int y2, int color)
{
    // Refused whole when it reaches below the screen. The column and the top end are not
    // tested as a whole: their pixels off the screen are dropped one by one.
    if (y2 > ScreenHeight || y1 > y2)
        return;
    uint16_t pixel = rgb565((uint32_t)color);
    for (long long y = std::max<long long>(y1, 1); y <= y2; y++)
        storeat((long long)x - 1, y - 1, pixel);
}

void FB_Rect(int x1, int y1, int x2, int y2, int color)
{
    // Each edge keeps its own bounds test: a rectangle reaching below the screen loses its
    // sides but keeps its top edge.
    FB_VLine(x1, y1, y2, color);
    FB_VLine(x2, y1, y2, color);
    FB_HLine(x1, y1, x2, color);
    FB_HLine(x1, y2, x2, color);
}

void FB_FilledRect(int x1, int y1, int x2, int y2, int color)
{
    if (y1 > y2)
        return;
    uint16_t pixel = rgb565((uint32_t)color);
    long long first = std::max<long long>(y1, 1);
    long long last = std::min<long long>(y2, ScreenHeight);
    for (long long y = first; y <= last; y++)
        drawrun((long long)x1 - 1, y - 1, (long long)x2 - x1 + 1, pixel);
}

void cross(int x, int y)
{
    drawmark(x, y, true);
    draintouches(x, y);
}

void cross2(int x, int y)
{
    drawmark(x, y, false);
    draintouches(x, y);
}

int addalpha(int color, int alpha)
{
    return (int)(((uint32_t)alpha << 24) + ((uint32_t)color & 0xFFFFFF));
}

// One pixel, dropped unless it lies on the configured screen and inside the back buffer's
// writable area.
static void storeat(long long x, long long y, uint16_t pixel)
{
    if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight)
        return;
    char *at = backpixelat(x, y);
    if (at != nullptr)
        storepixel(at, pixel);
}

static void drawrun(long long x, long long y, long long length, uint16_t pixel)
{
    if (y < 0 || y >= ScreenHeight)
        return;
    if (x < 0) {
        length += x;
        x = 0;
    }
    if (length >= ScreenWidth - x)
        length = ScreenWidth - x;
    // The same writable area as for single pixels: the run also ends with the device row.
    char *at = backpixelat(x, y);
    length = std::min<long long>(length, backarea.columns - x);
    if (at == nullptr || length <= 0)
        return;
    for (long long i = 0; i < length; i++, at += 2)
        storepixel(at, pixel);
}

static void drawmark(int x, int y, bool layered)
{
    // Arms near an edge begin off the screen; the lines drop those pixels one by one, so
    // the part of the mark on the screen is always drawn. A centre this far off shows
    // nothing at all, and skipping it keeps x + 8 and y + 8 inside the int range.
    if (x < -markarm - 1 || y < -markarm - 1 || x > ScreenWidth + markarm + 1 ||
        y > ScreenHeight + markarm + 1)
        return;
    FB_VLine(x, y - markarm, y, markblack);
    FB_VLine(x, y, y + markarm, markblack);
    FB_HLine(x - markarm, y, x, markblack);
    FB_HLine(x, y, x + markarm, markblack);
    if (!layered)
        return;
    FB_VLine(x + 1, y - markarm, y, markblack);
    FB_VLine(x + 1, y, y + markarm, markblack);
    FB_HLine(x - markarm, y + 1, x, markblack);
    FB_HLine(x, y + 1, x + markarm, markblack);
    // The blue lines come last so that they lie over the black ones where they cross.
    FB_VLine(x - 1, y - markarm, y, markblue);
    FB_VLine(x - 1, y, y + markarm, markblue);
    FB_HLine(x - markarm, y - 1, x, markblue);
    FB_HLine(x, y - 1, x + markarm, markblue);
}

// A marked touch is usually followed by more samples of the same press and by its
// release; they must not be taken for the next touch.
static void draintouches(int x, int y)
{
    int tx = x, ty = y, pen = 0;
    while (TsScreen_pen(&tx, &ty, &pen) == 1) {
    }
}
