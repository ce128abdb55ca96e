// PNG files written by libpng itself, of any kind, as tile files come from the importer.
#pragma once
#include <png.h>
#include <string>

struct Made {
    int type, depth;
    bool interlaced, transparency;
    int filter; // PNG_FILTER_* of the writer, or PNG_ALL_FILTERS
    int width = 61, height = 47;
    int seed = 0; // another seed, other bytes
};

// A file of the kind asked for, with bytes that vary in every channel so that every filter
// has work; empty when libpng refuses the kind.
std::string makepng(const Made &m);
