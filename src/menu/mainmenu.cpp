// The main menu: a faded snapshot of the map under nine buttons, one touch, one action.
#include "menu/menus.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "device/draw.h"
#include "device/fbrender.h"
#include "device/touch.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "geo/pointertools.h"
#include "map/commands.h"
#include "map/zones.h"
#include "menu/overlay.h"

#include <gd.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The finger that opened the menu is usually still on the glass; the pause lets its
// remaining samples arrive so that the drain after it removes them.
static const useconds_t menupause = 250000;
static const int menumargin = 15; // the button grid's band, see menuebuttons

static gdImagePtr showmenu();
static bool actontouch(gdImagePtr menu, int x, int y);
static int touchzone(int x, int y);
static void marktouch(int x, int y);
static void drainafterpause(int *x = nullptr, int *y = nullptr);
[[noreturn]] static void leaveforzoom(int status);
static void exitkarvo();
static void showplainview();
static void releaseimage(gdImagePtr image);

int newdisplaymenue()
{
    gdImagePtr menu = showmenu();
    int x = 0, y = 0, pen = 0;
    // Any event counts, a release as well as a press.
    while (!TsScreen_pen(&x, &y, &pen)) {
    }
    if (!actontouch(menu, x, y)) {
        releaseimage(menu);
        return 0;
    }
    FbRender_Flush();
    drainafterpause();
    releaseimage(menu);
    showplainview();
    return 0;
}

// The menu's image is kept until the menu closes: the scroll speed menu is shown over the
// screen and the main menu's picture comes back after it.
static gdImagePtr showmenu()
{
    gdImagePtr menu = nullptr;
    drainafterpause();
    read_display(&menu);
    fade_display(&menu);
    menuebuttons(&menu, "Zoom out", "Geo-Coords", "Zoom in", "GPS-Pos", "Exit Menue",
                 "Calibrate", "Scrollspeed", "Debug on/off", "Exit KARVO", 0);
    write_display(&menu);
    return menu;
}

// Runs the action of the button under the touch; false when the menu is already done with
// and must not redraw the view. Each test classifies the position as it is then: after an
// action that returns, the same position can match no later test, except after the scroll
// speed menu, whose closing drain may move it.
static bool actontouch(gdImagePtr menu, int x, int y)
{
    if (touchzone(x, y) == 4) {
        marktouch(x, y);
        debug = debug == 0 ? 1 : 0;
    }
    if (touchzone(x, y) == 2) {
        marktouch(x, y);
        calibrate();
    }
    if (touchzone(x, y) == 1) {
        marktouch(x, y);
        leaveforzoom(EXIT_ZOOMIN);
    }
    if (touchzone(x, y) == 7)
        leaveforzoom(EXIT_ZOOMOUT);
    if (touchzone(x, y) == 3) {
        marktouch(x, y);
        exitkarvo();
    }
    if (touchzone(x, y) == 6) {
        marktouch(x, y);
        gpspos(1);
        drainafterpause();
        // The map loop's next pass shows the view at its new position anyway.
        return false;
    }
    if (touchzone(x, y) == 8) {
        marktouch(x, y);
        geocoords();
    }
    if (touchzone(x, y) == 5) {
        marktouch(x, y);
        setscrollspeedmenue();
        write_display(&menu);
        drainafterpause(&x, &y);
    }
    if (touchzone(x, y) == 0)
        marktouch(x, y);
    return true;
}

static int touchzone(int x, int y)
{
    return detect_direction(x, y, menumargin);
}

// The mark shows where the touch landed before its action starts.
static void marktouch(int x, int y)
{
    cross(x, y);
    FbRender_Flush();
}

// x and y, when given, take the position of the last event discarded.
static void drainafterpause(int *x, int *y)
{
    usleep(menupause);
    drain_ts(x, y);
}

// The restarted viewer centres its view on the saved position, so the position saved is
// the screen centre's, not the touch's. A position file that cannot be written does not
// stop the zoom.
[[noreturn]] static void leaveforzoom(int status)
{
    double lat = 0.0, lon = 0.0;
    xytogeo(xvp + ScreenWidth / 2, yvp + ScreenHeight / 2, &lat, &lon);
    write_geopos_to_file(lat, lon);
    exit(status);
}

// With quelt stopped at start the device has nothing else to return to, so leaving the
// viewer reboots it. Should the reboot command come back, the viewer carries on.
static void exitkarvo()
{
    fprintf(stderr, "\n");
    if (killquelt == 1) {
        fprintf(stderr, "rebooting know\n");
        rebootdevice();
        return;
    }
    fprintf(stderr, "normal exit");
    exit(EXIT_QUIT);
}

static void showplainview()
{
    gdImagePtr view = nullptr;
    read_display(&view);
    write_display(&view);
    releaseimage(view);
}

// Only an image that could not be allocated is missing.
static void releaseimage(gdImagePtr image)
{
    if (image != nullptr)
        gdImageDestroy(image);
}
