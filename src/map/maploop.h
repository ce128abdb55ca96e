#pragma once

void startup();          // everything from the configuration to the information screen
void drawmappass();      // one pass up to and including its flush
void buildmappass();     // the same without the pause that starts it
void actonzone(int zone, int x, int y); // cross, flush, then scroll or open the menu
[[noreturn]] void maploop();
