// The main menu: a faded snapshot of the map under nine buttons, one touch, one action.
#include "menu/menus.h"

#include "config/exitstatus.h"
#include "config/settings.h"
#include "draw/draw.h"
#include "device/fbrender.h"
#include "device/touch.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "geo/pointertools.h"
#include "map/commands.h"
#include "map/zones.h"
#include "menu/menuimage.h"
#include "menu/overlay.h"

#include <gd.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The finger that opened the menu is usually still on the glass; the pause lets its
// remaining samples arrive so that the drain after it removes them.
static const useconds_t menupause = 250000;

// What a button does once its touch is marked (or not); false when the menu is already
// done with and must not redraw the view. x and y are the touch position, which an action
// may move.
typedef bool (*buttonaction)(gdImagePtr menu, int *x, int *y);

struct menubutton {
    int zone;
    const char *label;
    bool marked; // a cross at the touch before the action
    buttonaction act;
};

static bool switchdebug(gdImagePtr, int *, int *);
static bool runcalibrate(gdImagePtr, int *, int *);
static bool zoomin(gdImagePtr, int *, int *);
static bool zoomout(gdImagePtr, int *, int *);
static bool exitkarvo(gdImagePtr, int *, int *);
static bool centreongps(gdImagePtr, int *, int *);
static bool rungeocoords(gdImagePtr, int *, int *);
static bool choosescrollspeed(gdImagePtr menu, int *x, int *y);
static bool closemenu(gdImagePtr, int *, int *);

// In the order the zones are tested. After an action that returns, the same position can
// match no later entry, except after the scroll speed menu, whose closing drain may move
// it: the centre is tested after it.
static const menubutton buttons[] = {
    {zonebottom, "Debug on/off", true, switchdebug},
    {zoneright, "Calibrate", true, runcalibrate},
    {zoominzone, "Zoom in", true, zoomin},
    {zoomoutzone, "Zoom out", false, zoomout},
    {zonebottomright, "Exit KARVO", true, exitkarvo},
    {zoneleft, "GPS-Pos", true, centreongps},
    {zonetop, "Geo-Coords", true, rungeocoords},
    {zonebottomleft, "Scrollspeed", true, choosescrollspeed},
    {zonecentre, "Exit Menue", true, closemenu},
};

static gdImagePtr showmenu();
static bool actontouch(gdImagePtr menu, int x, int y);
static void marktouch(int x, int y);
[[noreturn]] static void leaveforzoom(int status);
static bool passcoversplainview();
static void showplainview();
static void releaseimage(gdImagePtr image);

int newdisplaymenue()
{
    gdImagePtr menu = showmenu();
    int x = 0, y = 0, pen = 0;
    // Any event counts, a release as well as a press.
    TsScreen_waitpen(&x, &y, &pen);
    if (!actontouch(menu, x, y)) {
        releaseimage(menu);
        return 0;
    }
    FbRender_Flush();
    releaseimage(menu);
    if (!passcoversplainview())
        showplainview();
    return 1;
}

void pauseanddrain(int *x, int *y)
{
    usleep(menupause);
    drain_ts(x, y);
}

void mainmenulabels(const char *labels[9])
{
    for (const menubutton &b : buttons)
        labels[b.zone] = b.label;
}

// The menu's image is kept until the menu closes: the scroll speed menu is shown over the
// screen and the main menu's picture comes back after it. The pause and the drain come once
// the menu is on the screen, right before its button is read.
static gdImagePtr showmenu()
{
    gdImagePtr menu = takemenuimage();
    write_display(&menu);
    pauseanddrain();
    return menu;
}

// Runs the action of the button under the touch; false when the menu is already done with
// and must not redraw the view. Each entry classifies the position as it is then.
static bool actontouch(gdImagePtr menu, int x, int y)
{
    for (const menubutton &b : buttons) {
        if (detect_direction(x, y, menumargin) != b.zone)
            continue;
        if (b.marked)
            marktouch(x, y);
        if (!b.act(menu, &x, &y))
            return false;
    }
    return true;
}

// The mark shows where the touch landed before its action starts.
static void marktouch(int x, int y)
{
    cross(x, y);
    FbRender_Flush();
}

static bool switchdebug(gdImagePtr, int *, int *)
{
    debug = debug == 0 ? 1 : 0;
    return true;
}

static bool runcalibrate(gdImagePtr, int *, int *)
{
    calibrate();
    return true;
}

static bool zoomin(gdImagePtr, int *, int *) { leaveforzoom(EXIT_ZOOMIN); }

static bool zoomout(gdImagePtr, int *, int *) { leaveforzoom(EXIT_ZOOMOUT); }

// With quelt stopped at start the device has nothing else to return to, so leaving the
// viewer reboots it. Should the reboot command come back, the viewer carries on.
static bool exitkarvo(gdImagePtr, int *, int *)
{
    fprintf(stderr, "\n");
    if (killquelt == 1) {
        fprintf(stderr, "rebooting know\n");
        rebootdevice();
        return true;
    }
    fprintf(stderr, "normal exit");
    exit(EXIT_QUIT);
}

// The map loop's next pass shows the view at its new position anyway.
static bool centreongps(gdImagePtr, int *, int *)
{
    gpspos(1);
    pauseanddrain();
    return false;
}

static bool rungeocoords(gdImagePtr, int *, int *)
{
    geocoords();
    return true;
}

// The main menu's picture comes back over the scroll speed menu's; the drain after it
// leaves the last discarded position for the centre's test.
static bool choosescrollspeed(gdImagePtr menu, int *x, int *y)
{
    setscrollspeedmenue();
    write_display(&menu);
    pauseanddrain(x, y);
    return true;
}

static bool closemenu(gdImagePtr, int *, int *) { return true; }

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

// The next pass composes the viewport over the whole screen, so a plain view written before
// it would never be seen; a recorded screen shows every flush, so it is written there.
static bool passcoversplainview()
{
    return screenrecord == 0 && xvpsize >= ScreenWidth && yvpsize >= ScreenHeight;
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
