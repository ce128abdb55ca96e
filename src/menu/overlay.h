// Snapshot, fade, button grid and write-back shared by the menus and pointer tools.
#pragma once
#include <gd.h>

#include "draw/zonegrid.h"

int read_display(gdImagePtr *im);
int fade_display(gdImagePtr *im);
int menuebuttons(gdImagePtr *im, const char *l1, const char *l2, const char *l3,
                 const char *l4, const char *l5, const char *l6, const char *l7,
                 const char *l8, const char *l9, int selected);
int write_display(gdImagePtr *im);
// menuebuttons with the labels given by touch zone (labels[zone]) instead of reading
// order, none selected.
int menuebuttonsbyzone(gdImagePtr *im, const char *const labels[9]);
