// The work the viewer does while it waits for a touch: decoding the tiles the next touch is
// likely to need (tile/predecode.h).
#pragma once

// The information screen: the tiles of the first map pass.
void lookfirstview();
// The map view after a pass: the tiles a scroll towards each edge would load, those of
// the zone scrolled to last first (zonecentre: none yet), then the main menu's picture.
void lookaround(int lastscroll);
// One slice of the work, for TsScreen_idle; false once nothing is left.
bool idleslice();
