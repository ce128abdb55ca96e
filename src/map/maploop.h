#pragma once

void startup();          // everything from the configuration to the information screen
void clampviewport();    // keeps xvp, yvp on the map; the lower bounds win
void clampedorigin(int *x, int *y);          // the same for any origin
void scrollorigin(int zone, int *x, int *y); // the origin a touch in an edge zone moves to
void drawmappass();      // one pass up to and including its flush
void buildmappass();     // the same without the pause that starts it
void actonzone(int zone, int x, int y); // cross, flush, then scroll or open the menu
[[noreturn]] void maploop();
