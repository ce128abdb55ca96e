// Translucent boxes drawn as the library draws them, a row at a time instead of a pixel at a
// time.
#pragma once
#include <gd.h>

// The same pixels as gdImageFilledRectangle and gdImageRectangle with this colour; where
// the direct path cannot match the library, the library draws the box itself.
void blendfilledbox(gdImagePtr im, int colour, int x1, int y1, int x2, int y2);
void blendoutlinebox(gdImagePtr im, int colour, int x1, int y1, int x2, int y2);
