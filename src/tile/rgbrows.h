// Unfiltering the rows of an 8-bit RGB image straight into tile pixels.
#pragma once

// Paeth's predictor, the nearest of a, b and c to a + b - c (in that order when two are as
// near), in a form without branches that gives the same for every a, b and c: the
// nearest is the smaller of a and b when the larger lies below the threshold, the larger
// when the smaller lies above it, c otherwise.
static inline int paeth(int a, int b, int c)
{
    int threshold = 3 * c - (a + b);
    int low = a < b ? a : b, high = a < b ? b : a;
    int nearer = high <= threshold ? low : c;
    return threshold <= low ? high : nearer;
}

// Unfilters the w pixels from (3 bytes each) of filter type filter (0 to 4) into the tile
// row to, whose pixels are the colours r << 16 | g << 8 | b with alpha 0. above is the
// tile row of the image row before (all zeros for the first).
void rgbrow(int *__restrict to, const int *__restrict above, const unsigned char *__restrict from, int w,
            int filter);
