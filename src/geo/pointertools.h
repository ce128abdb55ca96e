/*
 * Draws a crosshair and runs two blocking touch loops, left by touching the top-right corner.
 */
#pragma once
#include <gd.h>

int draw_crosshair(gdImagePtr *im, int x, int y);
int calibrate();
int geocoords();
