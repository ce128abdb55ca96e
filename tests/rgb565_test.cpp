// The row packer of this build (vectors on x86 and NEON, a plain 16-bit loop on the ARM
// cores without them) against the one-pixel rule, for every 24-bit colour.
#include "device/rgb565.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The rule written out: the top 5, 6 and 5 bits of red, green and blue, low byte first.
void expectedbytes(uint32_t v, unsigned char *out)
{
    unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
    unsigned pixel = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    out[0] = (unsigned char)(pixel & 0xFF);
    out[1] = (unsigned char)(pixel >> 8);
}

TEST(Rgb565, EveryColourPacksByTheOnePixelRuleInRowsOfAnyLength)
{
    // Rows of 1 to 19 pixels cover the wide steps and every tail; the alpha byte varies
    // and is ignored; a guard pixel after each row must stay as it is.
    const uint32_t colours = 1u << 24;
    const uint16_t guard = 0xA5A5;
    std::vector<int> from(32);
    std::vector<uint16_t> to(32);
    uint32_t v = 0, wrong = 0, overwritten = 0;
    for (int length = 1; v < colours; length = length % 19 + 1) {
        int n = (int)std::min<uint32_t>((uint32_t)length, colours - v);
        for (int i = 0; i < n; i++)
            from[i] = (int)((v + (uint32_t)i) | (((v + (uint32_t)i) * 37u) << 24));
        for (uint16_t &p : to)
            p = guard;
        packrgb565(reinterpret_cast<char *>(to.data()), from.data(), n);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(to.data());
        for (int i = 0; i < n; i++) {
            unsigned char want[2];
            expectedbytes(v + (uint32_t)i, want);
            wrong += bytes[2 * i] != want[0] || bytes[2 * i + 1] != want[1];
        }
        overwritten += to[n] != guard;
        v += (uint32_t)n;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(overwritten, 0u);
}

} // namespace
