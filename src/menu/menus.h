#pragma once

// The main menu, one touch and its action. 1 when the map loop owes the menu's pause and
// drain after the pass that shows the view again (pauseanddrain before its wait).
int newdisplaymenue();
int setscrollspeedmenue();

// The menus' pause, then a drain of the touchscreen; x and y, when given, take the
// position of the last event discarded.
void pauseanddrain(int *x = nullptr, int *y = nullptr);
