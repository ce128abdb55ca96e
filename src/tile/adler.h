// The Adler-32 sum that ends a zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>

// The Adler-32 of bytes[0, size), as zlib's adler32(1, bytes, size) gives it.
uint32_t adlersum(const unsigned char *bytes, size_t size);
// The Adler-32 of bytes that follow bytes whose sum is adler, as zlib's adler32(adler, ...).
uint32_t adlerextend(uint32_t adler, const unsigned char *bytes, size_t size);
