// Adler-32 a word at a time: the device's core has no SIMD and zlib's sum costs it three
// instructions a byte. Each block of 88 bytes keeps four sums in 16-bit halves of two
// words (bytes 0 and 2 of each word in one, 1 and 3 in the other) and the running totals
// of those sums, which weigh each word by the words after it; the block's share of both
// halves of the sum follows from them.
#include "tile/adler.h"

#include <cstring>

static const uint32_t modulus = 65521;
// The most words whose running totals stay in 16 bits, and the blocks between two
// reductions: zlib's bound of 5552 bytes keeps both sums in 32 bits.
static const size_t block = 88, blocksbetween = 63;

static inline uint32_t word(const unsigned char *p)
{
    uint32_t w;
    memcpy(&w, __builtin_assume_aligned(p, 4), 4);
    return w;
}

static void addbyte(unsigned char byte, uint32_t *s1, uint32_t *s2)
{
    *s1 += byte;
    *s2 += *s1;
}

// A block from p, aligned to 4.
static void addblock(const unsigned char *p, uint32_t *s1, uint32_t *s2)
{
    const uint32_t halves = 0x00FF00FF;
    uint32_t even = 0, odd = 0, eventotal = 0, oddtotal = 0;
    for (size_t k = 0; k < block; k += 8) {
        uint32_t w = word(p + k), v = word(p + k + 4);
        eventotal += even;
        oddtotal += odd;
        even += w & halves;
        odd += (w >> 8) & halves;
        eventotal += even;
        oddtotal += odd;
        even += v & halves;
        odd += (v >> 8) & halves;
    }
    uint32_t b0 = even & 0xFFFF, b2 = even >> 16, b1 = odd & 0xFFFF, b3 = odd >> 16;
    uint32_t totals = (eventotal & 0xFFFF) + (eventotal >> 16) + (oddtotal & 0xFFFF) + (oddtotal >> 16);
    *s2 += block * *s1 + 4 * totals + 4 * b0 + 3 * b1 + 2 * b2 + b3;
    *s1 += b0 + b1 + b2 + b3;
}

uint32_t adlersum(const unsigned char *bytes, size_t size) { return adlerextend(1, bytes, size); }

uint32_t adlerextend(uint32_t adler, const unsigned char *bytes, size_t size)
{
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; size > 0 && ((uintptr_t)bytes & 3) != 0; size--)
        addbyte(*bytes++, &s1, &s2);
    while (size >= block) {
        size_t blocks = size / block < blocksbetween ? size / block : blocksbetween;
        size -= block * blocks;
        for (; blocks > 0; blocks--, bytes += block)
            addblock(bytes, &s1, &s2);
        s1 %= modulus;
        s2 %= modulus;
    }
#endif
    for (size_t i = 0; i < size; i++) {
        addbyte(bytes[i], &s1, &s2);
        if (i % 4096 == 4095) {
            s1 %= modulus;
            s2 %= modulus;
        }
    }
    return (s2 % modulus) << 16 | (s1 % modulus);
}
