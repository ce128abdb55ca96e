// Decoding the common kinds of tile file from the file's bytes, without libpng.
#pragma once
#include <cstddef>
#include <gd.h>

// Decodes the whole PNG file bytes[0, size) into the true-colour tile dst when it is an
// 8-bit true-colour (with or without alpha), palette or grey image without interlacing,
// made only of the chunks whose every use is known here and without anything libpng
// would warn about or refuse; returns DECODED_PALETTE or DECODED_TRUECOLOUR then, with
// the tile as the library's decoding and the tile conversion give it. Otherwise returns
// DECODED_BYLIBRARY with dst as it was (black).
int decodebytes(gdImagePtr dst, const unsigned char *bytes, size_t size);
