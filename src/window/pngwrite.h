// PNG files: RGB565 screen memory (low byte first, rows packed) as a true-colour PNG, one
// writer for karvo-fb2png, the tour and the desktop window, so that all write the same
// picture of a frame; and any library image, for the tools, tests and benchmarks that
// make tiles. Every write and the close are checked.
#pragma once
#include <cstddef>
#include <gd.h>

// 5 and 6 bit channels widened by repeating their top bits, so that full intensity
// stays 255 and black stays 0 (a plain shift would cap white at 248/252).
int expandrgb565(unsigned pixel);

// Writes width x height pixels of frame to path. Returns 0, or 1 with a reason in why.
int writefbpng(const unsigned char *frame, int width, int height, const char *path, char *why,
               size_t whysize);

// Writes the library image im (palette or true colour) to path as a PNG. Returns 0, or 1
// with a reason in why.
int writegdpng(gdImagePtr im, const char *path, char *why, size_t whysize);
