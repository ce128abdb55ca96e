#pragma once

int newdisplaymenue();
int setscrollspeedmenue();

// The menus' pause, then a drain of the touchscreen; x and y, when given, take the
// position of the last event discarded.
void pauseanddrain(int *x = nullptr, int *y = nullptr);
