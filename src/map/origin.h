// Where the view's origin goes: kept on the map, and moved by a touch in an edge zone.
#pragma once

void clampviewport();                        // keeps xvp, yvp on the map; the lower bounds win
void clampedorigin(int *x, int *y);          // the same for any origin
void scrollorigin(int zone, int *x, int *y); // the origin a touch in an edge zone moves to
