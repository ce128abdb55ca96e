// The main menu's picture (the faded snapshot of the view under its buttons) made while the
// viewer waits, a slice at a time, so that opening the menu costs little more than writing
// the picture back. It is the picture of the view the last pass left: a pass drops it.
#pragma once
#include <gd.h>

// After a pass: the picture of the view on the screen may be made while the viewer waits.
void menuimagewanted();
// The view is about to change (a pass): the picture, made or begun, is dropped.
void menuimagestale();
// One slice of making it; false when nothing is left.
bool menuimageslice();
// The picture of the view now, whatever of it is still to be made done now; the caller
// owns it. nullptr only when it cannot be allocated.
gdImagePtr takemenuimage();
// What a picture holds at most: the bytes it adds while the viewer waits.
long menuimagebytes();
// The main menu's labels by touch zone.
void mainmenulabels(const char *labels[9]);
