// Decoding the common kinds of tile file from the file's bytes, without libpng.
#pragma once
#include <cstddef>
#include <cstdint>
#include <gd.h>

// Decodes the whole PNG file bytes[0, size) into the true-colour tile dst when it is an
// 8-bit true-colour (with or without alpha), palette or grey image without interlacing,
// made only of the chunks whose every use is known here and without anything libpng
// would warn about or refuse; returns DECODED_PALETTE or DECODED_TRUECOLOUR then, with
// the tile as the library's decoding and the tile conversion give it. Otherwise returns
// DECODED_BYLIBRARY with dst as it was (black).
int decodebytes(gdImagePtr dst, const unsigned char *bytes, size_t size);

// The same decode in steps, for the work done while the viewer waits. startbytes checks the
// chunks and readies the stream: nullptr where decodebytes would give DECODED_BYLIBRARY
// before inflating. Each stepbytes takes up to rows more rows: DECODED_MORE while rows are
// left, then what decodebytes gives; after DECODED_BYLIBRARY dst holds part of the image
// and must not be used. The bytes must stay until stopbytes, which frees the rest.
struct BytesDecode;
enum { DECODED_MORE = -1 };
BytesDecode *startbytes(gdImagePtr dst, const unsigned char *bytes, size_t size);
int stepbytes(BytesDecode *d, uint32_t rows);
// The rows of about that many inflated bytes, at least one.
uint32_t rowsperstep(const BytesDecode *d, size_t bytes);
void stopbytes(BytesDecode *d);
