#pragma once

void startup();          // everything from the configuration to the information screen
void drawmappass();      // one pass up to and including its flush
void buildmappass();     // the same without the pause that starts it
// Cross, flush, then scroll or open the menu; true when the menu owes its pause and drain
// after the next pass.
bool actonzone(int zone, int x, int y);
[[noreturn]] void maploop();
