// RGB565 pixels as the back buffer and the framebuffer hold them: packed from 0xRRGGBB
// (bits 24-31 ignored, low bits dropped) and stored low byte first, one at a time or a
// row at a time.
#pragma once
#include <cstdint>
#include <cstring>

#include "device/vectors.h"

// A back-buffer pixel read or written in place; the buffer is bytes to everything else.
typedef uint16_t __attribute__((may_alias)) rgb565word;

inline uint16_t rgb565(uint32_t v)
{
    return (uint16_t)(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F));
}

// Stores a pixel low byte first, whatever the host's byte order, in one 16-bit store: at
// is even, as every pixel of the back buffer and of a screen's rows is.
inline void storepixel(char *at, uint16_t pixel)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pixel = (uint16_t)((pixel >> 8) | (pixel << 8));
#endif
    *reinterpret_cast<rgb565word *>(at) = pixel;
}

inline uint16_t loadpixel(const char *at)
{
    uint16_t pixel = *reinterpret_cast<const rgb565word *>(at);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pixel = (uint16_t)((pixel >> 8) | (pixel << 8));
#endif
    return pixel;
}

#if KARVO_VECTORS
// n library pixels (0xRRGGBB, alpha ignored) packed and stored at to: eight at a time,
// narrowed from 32-bit lanes to 16-bit ones, the rest one by one.
inline void packrgb565(char *to, const int *from, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        u32x8 p;
        std::memcpy(&p, from + i, sizeof p);
        u32x8 v = ((p >> 8) & 0xF800u) | ((p >> 5) & 0x07E0u) | ((p >> 3) & 0x001Fu);
        u16x8 packed = __builtin_convertvector(v, u16x8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        packed = (u16x8)((packed << 8) | (packed >> 8));
#endif
        std::memcpy(to + 2 * i, &packed, sizeof packed);
    }
    for (; i < n; i++)
        storepixel(to + 2 * i, rgb565((uint32_t)from[i]));
}
#else
// n library pixels (0xRRGGBB, alpha ignored) packed and stored at to (even), one 32-bit
// load and one 16-bit store each.
inline void packrgb565(char *to, const int *from, int n)
{
#pragma GCC unroll 4
    for (int i = 0; i < n; i++)
        storepixel(to + 2 * i, rgb565((uint32_t)from[i]));
}
#endif
