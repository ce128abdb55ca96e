// The Adler-32 sum that ends a zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>

// The Adler-32 of bytes[0, size), as zlib's adler32(1, bytes, size) gives it.
uint32_t adlersum(const unsigned char *bytes, size_t size);
