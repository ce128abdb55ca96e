// Decoding the common kinds of tile file straight into a cached tile.
#pragma once
#include <cstdio>
#include <gd.h>

#include "tile/decoded.h"

// Refuses a PNG file f whose header claims more than twice the configured tile size either
// way: DECODED_BROKEN, before anything is allocated for it. Otherwise decodes it into the
// true-colour tile dst when the fast decoder (pngbytes.h) takes it, silently, or when it
// is an 8-bit (or smaller) palette or plain 8-bit RGB file without interlacing, printing
// libpng's warnings as the library would; returns DECODED_PALETTE or DECODED_TRUECOLOUR
// then. Otherwise (and always for a dst of nullptr) returns DECODED_BYLIBRARY with f
// rewound and dst black.
int decodeinto(gdImagePtr dst, FILE *f);
// Whether decodeinto tries the fast decoder first; tests turn it off to compare the tiles
// and lines of both ways.
extern bool decodebytesfirst;
// Whether the last call of decodeinto printed warnings of libpng.
bool decodewarned();
// The two checks of decodeinto before the fast decoder, for decoding ahead of the loader.
// Whether the header of f, read from where f stands, is within the size bound.
bool tilewithinbound(FILE *f);
// The whole file f (read from its start) when the fast decoder may take it, with its size
// in *size; nullptr otherwise. The caller frees it.
unsigned char *fastbytes(FILE *f, size_t *size);
