// The two pointer tools of the main menu: the map pixel under the finger (to set up the
// calibration) and the latitude and longitude of a touched point. Each touch is shown on a
// fresh snapshot of the map, so the previous crosshair disappears with it.
#include "geo/pointertools.h"

#include <cstdio>
#include <gdfontl.h>
#include <unistd.h>

#include "config/settings.h"
#include "device/touch.h"
#include "geo/calibration.h"
#include "menu/overlay.h"

enum PointerTool { TOOL_CALIBRATE, TOOL_GEOCOORDS };

enum : int {
    BLACK = 0x000000,
    WHITE = 0xFFFFFF,
    YELLOW = 0xFFFF00,
    CALIBRATE_BAR = 0xFF0000,
    GEOCOORDS_BAR = 0x0000FF,
    BAR_BOTTOM = 20,
    EXIT_CORNER = 40, // the "EXIT" label's corner, measured from the top-right
};

static int runpointertool(PointerTool tool);
static void showtoolframe(PointerTool tool, int x, int y);
static void showplainview();
static void waittouch(int *x, int *y);

// Nothing is drawn closer than 5 pixels to the point, so the point itself stays visible.
int draw_crosshair(gdImagePtr *im, int x, int y)
{
    gdImageLine(*im, x, y - 15, x, y - 5, BLACK);
    gdImageLine(*im, x, y + 15, x, y + 5, BLACK);
    gdImageLine(*im, x - 15, y, x - 5, y, BLACK);
    gdImageLine(*im, x + 15, y, x + 5, y, BLACK);
    gdImageArc(*im, x, y, 20, 20, 0, 360, BLACK);
    return 0;
}

int calibrate()
{
    return runpointertool(TOOL_CALIBRATE);
}

int geocoords()
{
    return runpointertool(TOOL_GEOCOORDS);
}

static int runpointertool(PointerTool tool)
{
    showplainview(); // replaces the menu picture
    for (;;) {
        int x, y;
        waittouch(&x, &y);
        // The rest of the touch (the finger still resting, the release) is not a new point.
        usleep(100000);
        drain_ts();
        bool leaving = x > ScreenWidth - EXIT_CORNER && y < EXIT_CORNER;
        // The leaving touch gets a frame of its own too.
        showtoolframe(tool, x, y);
        if (leaving)
            break;
    }
    // The coordinates of the last point stay readable until the user touches again.
    if (tool == TOOL_GEOCOORDS) {
        int x, y;
        waittouch(&x, &y);
    }
    showplainview();
    return 0;
}

// The bar is drawn after the crosshair, so it covers a crosshair near the top edge.
static void showtoolframe(PointerTool tool, int x, int y)
{
    gdImagePtr im = nullptr;
    read_display(&im);
    if (im == nullptr) // no memory for the frame: the screen keeps the last one
        return;
    draw_crosshair(&im, x, y);
    int bar = tool == TOOL_CALIBRATE ? CALIBRATE_BAR : GEOCOORDS_BAR;
    gdImageFilledRectangle(im, 0, 0, ScreenWidth, BAR_BOTTOM, bar);
    gdImageString(im, gdFontGetLarge(), ScreenWidth - EXIT_CORNER, 3,
                  (unsigned char *)"EXIT", YELLOW);

    // snprintf cuts the text of absurd calibration values to the buffer.
    char text[256];
    if (tool == TOOL_CALIBRATE) {
        snprintf(text, sizeof text, "cali_x/cali_y: %d/%d", xvp + x, yvp + y);
    } else {
        double lat, lon;
        xytogeo(xvp + x, yvp + y, &lat, &lon);
        snprintf(text, sizeof text, "Lat/Long: %f %f", lat, lon);
    }
    gdImageString(im, gdFontGetLarge(), 3, 3, (unsigned char *)text, WHITE);
    write_display(&im);
    gdImageDestroy(im);
}

static void showplainview()
{
    gdImagePtr im = nullptr;
    read_display(&im);
    if (im == nullptr)
        return;
    write_display(&im);
    gdImageDestroy(im);
}

static void waittouch(int *x, int *y)
{
    int pen;
    TsScreen_waitpen(x, y, &pen);
}
