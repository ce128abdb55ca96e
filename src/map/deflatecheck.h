// What zlib refuses in a deflate stream that libdeflate takes.
#pragma once
#include <cstddef>

// Whether the raw deflate stream data[0, size), one that libdeflate has inflated already,
// is free of what zlib's inflate refuses and libdeflate accepts: more than 286 literal/length
// or 30 distance codes in a block's header, and the literal/length codes 286 and 287 or the
// distance codes 30 and 31 of the fixed codes.
bool deflatestrict(const unsigned char *data, size_t size);
