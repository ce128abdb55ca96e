#pragma once
#include "draw/zonegrid.h"

// Touch zone 0 (centre) or 1..8 clockwise from the top-right corner; margin is the
// half-width of the central band in percent of the screen.
int detect_direction(int x, int y, int margin);
