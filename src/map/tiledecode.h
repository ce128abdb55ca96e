// Decoding the common kinds of tile file straight into a cached tile.
#pragma once
#include <cstdio>
#include <gd.h>

// What reading a tile file gave.
enum {
    DECODED_NOFILE,     // the file cannot be opened
    DECODED_BROKEN,     // the library cannot decode it
    DECODED_PALETTE,    // a palette image
    DECODED_TRUECOLOUR, // a true-colour image
    DECODED_BYLIBRARY,  // not decoded here: the file is rewound for the library
};

// Decodes the PNG file f into the true-colour tile dst when it is an 8-bit (or smaller)
// palette or plain 8-bit RGB file without interlacing; returns DECODED_PALETTE or
// DECODED_TRUECOLOUR then. Otherwise returns DECODED_BYLIBRARY with f rewound and dst black.
int decodeinto(gdImagePtr dst, FILE *f);
