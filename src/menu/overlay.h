// Snapshot, fade, button grid and write-back shared by the menus and pointer tools.
#pragma once
#include <gd.h>

#include "draw/zonegrid.h"

int read_display(gdImagePtr *im);
int fade_display(gdImagePtr *im);
// read_display and fade_display of the image's rows from .. to - 1 only: the whole image
// row by row gives the same pixels.
void snapshotrows(gdImagePtr im, int from, int to);
void faderows(gdImagePtr im, int from, int to);
int menuebuttons(gdImagePtr *im, const char *l1, const char *l2, const char *l3,
                 const char *l4, const char *l5, const char *l6, const char *l7,
                 const char *l8, const char *l9, int selected);
int write_display(gdImagePtr *im);
// menuebuttons with the labels given by touch zone (labels[zone]) instead of reading
// order, none selected.
int menuebuttonsbyzone(gdImagePtr *im, const char *const labels[9]);
// Button k (1 .. 9, in reading order) of menuebuttons, drawn alone; drawn in that order,
// the buttons give menuebuttons' pixels. A label nullptr is none.
void menuebutton(gdImagePtr im, int k, const char *label, bool selected);
// The touch zone of button k of the reading order.
int readingzone(int k);
