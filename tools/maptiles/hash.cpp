#include "hash.h"

#include <cstring>

static uint64_t mix(uint64_t h)
{
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ull;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44Dull;
    h ^= h >> 33;
    return h;
}

uint64_t hashbytes(const void *bytes, size_t n, uint64_t seed)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    uint64_t h = mix(seed ^ (0x9E3779B97F4A7C15ull * (n + 1)));
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8); // byte order does not matter: the hash is only compared on one machine
        h = mix(h ^ w) + 0x9E3779B97F4A7C15ull;
    }
    uint64_t tail = 0;
    memcpy(&tail, p, n);
    return mix(h ^ tail ^ ((uint64_t)n << 56));
}
