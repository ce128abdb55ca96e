// The scroll speed menu: nine buttons over the faded map, eight of them a scroll step.
#include "menu/menus.h"

#include "config/settings.h"
#include "draw/draw.h"
#include "device/fbrender.h"
#include "device/touch.h"
#include "map/zones.h"
#include "menu/overlay.h"

#include <gd.h>

static const int keepstep = -1;

struct stepchoice {
    int zone;
    const char *label;
    int step; // keepstep for the "Exit" button
};

// One entry per button, in the order the zones are tested; a position lies in exactly one
// zone, so one entry matches.
static const stepchoice choices[] = {
    {zonetopleft, "5 Pixel", 5},        {zonetop, "10 Pixel", 10},
    {zonetopright, "20 Pixel", 20},     {zoneleft, "30 Pixel", 30},
    {zonecentre, "Exit", keepstep},     {zoneright, "50 Pixel", 50},
    {zonebottomleft, "100 Pixel", 100}, {zonebottom, "500 Pixel", 500},
    {zonebottomright, "1000 Pixel", 1000},
};

static int choosestep(int x, int y);

int setscrollspeedmenue()
{
    gdImagePtr menu = nullptr;
    int x = 0, y = 0, pen = 0;

    // The snapshot comes first here: the screen still shows the main menu's image, and
    // the rest of the touch on "Scrollspeed" is drained only after the pause.
    read_display(&menu);
    fade_display(&menu);
    pauseanddrain();
    const char *labels[9] = {};
    for (const stepchoice &c : choices)
        labels[c.zone] = c.label;
    menuebuttonsbyzone(&menu, labels);
    write_display(&menu);

    // Every position lies in some zone, so the first event ends the choice; the loop
    // only guards that.
    int chosen = 0;
    while (!chosen) {
        TsScreen_waitpen(&x, &y, &pen);
        chosen = choosestep(x, y);
    }

    // The faded map, the buttons and the mark stay on the screen for the caller to
    // replace.
    pauseanddrain();
    if (menu != nullptr)
        gdImageDestroy(menu);
    return 0;
}

// Marks the touch and sets the step of its button; 1 when a button matched.
static int choosestep(int x, int y)
{
    int matched = 0;
    for (const stepchoice &c : choices) {
        if (detect_direction(x, y, menumargin) != c.zone)
            continue;
        cross(x, y);
        FbRender_Flush();
        if (c.step != keepstep)
            scrollstep = c.step;
        matched = 1;
    }
    return matched;
}
