// Start-up and the map pass: clamp, maintain the tile cache, compose, overlays, flush,
// wait for one touch and act on its zone.
#include "map/maploop.h"

#include "map/startchecks.h"
#include "config/infoscreen.h"
#include "config/settings.h"
#include "draw/draw.h"
#include "device/fbrender.h"
#include "device/touch.h"
#include "geo/gpspos.h"
#include "map/commands.h"
#include "map/compose.h"
#include "map/lookahead.h"
#include "map/origin.h"
#include "map/tilecache.h"
#include "map/zones.h"
#include "menu/menuimage.h"
#include "menu/menus.h"

#include <cstdio>
#include <unistd.h>

void startup()
{
    read_config();
    checkgeometry();
    if (killquelt == 1)
        stopquelt();
    TsScreen_Init();
    FbRender_Open();
    checkscreenfit();
    FbRender_Flush();
    FbRender_Clear(0, vinfo.yres, 0);
    FbRender_Flush();
    gpspos(2);
    // While the information screen waits, the first view's tiles are decoded. The
    // centring's pause comes once the screen is shown.
    TsScreen_idle(idleslice);
    lookfirstview();
    show_config_info();
    centringpause();
    wait_for_ts();
}

void drawmappass()
{
    usleep(500);
    buildmappass();
}

void buildmappass()
{
    menuimagestale();
    clampviewport();
    if (debug != 0)
        fprintf(stderr, "xvp/yvp: %d/%d\n", xvp, yvp);
    int cached = counttiles();
    evicttiles(cached);
    loadviewtiles();
    composeviewport();
    // Touches that arrived while the pass was built are dropped here.
    cross2(ScreenWidth / 2, ScreenHeight / 2);
    if (showsz == 1)
        fastsmallzoom();
    if (debug == 2)
        drawdebugoverlay(cached);
    FbRender_Flush();
}

bool actonzone(int zone, int x, int y)
{
    cross(x, y);
    FbRender_Flush();
    if (zone == zonecentre)
        return newdisplaymenue() != 0;
    scrollorigin(zone, &xvp, &yvp);
    return false;
}

// A menu that closed owes its pause and drain once the pass shows the view again, so the
// view is on the screen before the pause; the drain still comes right before the wait.
void maploop()
{
    int lastscroll = zonecentre;
    bool pauseowed = false;
    for (;;) {
        drawmappass();
        lookaround(lastscroll);
        if (pauseowed)
            pauseanddrain();
        int x = 0, y = 0, pen = 0;
        TsScreen_waitpen(&x, &y, &pen);
        int zone = detect_direction(x, y, mapmargin);
        if (zone != zonecentre)
            lastscroll = zone;
        pauseowed = actonzone(zone, x, y);
    }
}
