// Which tiles to decode ahead. The plan is made in the first slice of the wait, so that a
// touch that comes at once is answered without it.
#include "map/lookahead.h"

#include "config/settings.h"
#include "draw/zonegrid.h"
#include "map/origin.h"
#include "map/tilecache.h"
#include "menu/menuimage.h"
#include "tile/predecode.h"

enum { PLAN_NONE, PLAN_FIRSTVIEW, PLAN_SCROLLS };
enum { WANTED_MOST = 32, SAMPLES_MOST = 64 };

static int plan = PLAN_NONE;
static int planzone;

// The edges first, then the corners.
static const int scrollzones[8] = {zoneright, zonebottom, zoneleft, zonetop,
                                   zonetopright, zonebottomright, zonebottomleft, zonetopleft};

static void makeplan();
static void addview(int x, int y, WantedTile *wanted, int *n);

void lookfirstview()
{
    plan = PLAN_FIRSTVIEW;
    predecodereserve(menuimagebytes());
}

// The tiles first: a touch that brings in a column costs most.
void lookaround(int lastscroll)
{
    plan = PLAN_SCROLLS;
    planzone = lastscroll;
    predecodereserve(menuimagebytes());
    menuimagewanted();
}

bool idleslice()
{
    if (plan != PLAN_NONE) {
        makeplan();
        plan = PLAN_NONE;
        return true;
    }
    return predecodeslice() || menuimageslice();
}

static void makeplan()
{
    static WantedTile wanted[WANTED_MOST];
    int n = 0;
    if (plan == PLAN_FIRSTVIEW) {
        int x = xvp, y = yvp;
        clampedorigin(&x, &y);
        addview(x, y, wanted, &n);
    } else {
        int order[9] = {planzone}, zones = planzone != zonecentre ? 1 : 0;
        for (int zone : scrollzones)
            if (zone != planzone)
                order[zones++] = zone;
        for (int i = 0; i < zones; i++) {
            int x = xvp, y = yvp;
            scrollorigin(order[i], &x, &y);
            clampedorigin(&x, &y);
            addview(x, y, wanted, &n);
        }
    }
    wanttiles(wanted, n);
}

// The tiles the loading step would load from the origin (x, y): those not cached, once each.
static void addview(int x, int y, WantedTile *wanted, int *n)
{
    int knrs[SAMPLES_MOST];
    int samples = viewtiles(x, y, knrs, SAMPLES_MOST);
    for (int i = 0; i < samples && *n < WANTED_MOST; i++) {
        int knr = knrs[i];
        bool listed = tile[knr] != nullptr;
        for (int j = 0; j < *n && !listed; j++)
            listed = wanted[j].knr == knr;
        if (listed)
            continue;
        wanted[*n].knr = knr;
        tilepath(wanted[*n].path, sizeof wanted[*n].path, knr);
        ++*n;
    }
}
