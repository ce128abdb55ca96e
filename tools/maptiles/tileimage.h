// One archive tile from its bytes to the PNG files of the map folder: decoding PNG, JPEG
// or WebP (told by the bytes, not by what the archive declares), cutting a large tile into
// the tiles of a finer zoom level, and encoding PNG.
#pragma once
#include <gd.h>

#include <cstddef>
#include <string>
#include <vector>

// Larger tiles are refused before decoding: memory stays bounded by a few tiles.
enum { TILE_MAXSIDE = 4096 };

// Sends the library's messages to the thread's last error instead of standard error.
void quietdecoder();
// A true-colour image of the tile (palette tiles converted); null when the bytes are no
// image or the library cannot decode them (why says what).
gdImagePtr decodetile(const unsigned char *bytes, size_t n, std::string *why);
// Width and height from the image's header (PNG, JPEG or WebP), without decoding; false
// when the bytes are none of these.
bool tilepixels(const unsigned char *bytes, size_t n, int *w, int *h);
// Every pixel of im that is not opaque (its alpha, or the image's transparent colour) laid
// over background (0xRRGGBB) as the viewer lays a tile over its own black one, and the
// image then opaque. An image with no such pixel stays exactly as it is: false then.
bool flattentile(gdImagePtr im, int background);
// The size×size piece in column i, row j of im, as a new true-colour image.
gdImagePtr cutpiece(gdImagePtr im, int size, int i, int j);
// The PNG file of im: true colour, or with palette set a palette image when im has at
// most 256 colours. 0 on success.
int encodepng(gdImagePtr im, bool palette, std::vector<unsigned char> *png);
