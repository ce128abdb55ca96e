// Keys of the desktop window as taps on the screen.
#include "window/windowkeys.h"

#include "draw/zonegrid.h"

static int stripmiddle(int strip, long long low, long long high, int size);

PenTap zonemiddle(int zone, int margin, int width, int height)
{
    ZoneLines z = zonelines(margin, width, height);
    for (int column = 0; column < 3; column++)
        for (int row = 0; row < 3; row++)
            if (zoneplaces[column][row] == zone)
                return {stripmiddle(column, z.left, z.right, width),
                        stripmiddle(row, z.top, z.bottom, height)};
    return {width / 2, height / 2};
}

int keytaps(WindowKey key, int width, int height, PenTap taps[maxkeytaps])
{
    static const struct {
        WindowKey key;
        TouchZone zone;
    } edges[] = {
        {keyup, zonetop},           {keydown, zonebottom},     {keyleft, zoneleft},
        {keyright, zoneright},      {keypad1, zonebottomleft}, {keypad2, zonebottom},
        {keypad3, zonebottomright}, {keypad4, zoneleft},       {keypad5, zonecentre},
        {keypad6, zoneright},       {keypad7, zonetopleft},    {keypad8, zonetop},
        {keypad9, zonetopright},    {keyenter, zonecentre},    {keyspace, zonecentre},
    };
    // The screen centre opens the menu from the map view; it lies in the centre zone of
    // either band.
    PenTap centre = {width / 2, height / 2};
    for (const auto &e : edges) {
        if (e.key != key)
            continue;
        taps[0] = e.zone == zonecentre ? centre : zonemiddle(e.zone, mapmargin, width, height);
        return 1;
    }
    if (key != keyplus && key != keyminus)
        return 0;
    taps[0] = centre;
    taps[1] = zonemiddle(key == keyplus ? zoominzone : zoomoutzone, menumargin, width, height);
    return 2;
}

// The middle pixel of strip 0 (before the band's first line), 1 (between its lines) or 2
// (after its second line).
static int stripmiddle(int strip, long long low, long long high, int size)
{
    if (strip == 0)
        return (int)((low - 1) / 2);
    if (strip == 2)
        return (int)((high + size) / 2);
    return (int)((low + high) / 2);
}
