// A 64-bit hash of bytes, to tell tiles and archives apart by their content. Not for
// secrets: it only has to make two different tiles alike by chance practically never.
#pragma once
#include <cstddef>
#include <cstdint>

uint64_t hashbytes(const void *bytes, size_t n, uint64_t seed = 0);
