// The word-wise Adler-32 against zlib's on every alignment, across its blocks and
// reductions, and on the runs of 0xFF that come nearest to overflowing its sums.
#include "tile/adler.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

TEST(Adler, SameAsZlibForEveryLengthAlignmentAndFill)
{
    std::vector<unsigned char> bytes(200000);
    std::mt19937 random(17);
    const size_t lengths[] = {0, 1, 3, 4, 87, 88, 89, 175, 176, 5543, 5544, 5545, 5552, 11100, 196864, 199990};
    for (int fill = 0; fill < 3; fill++) {
        for (unsigned char &b : bytes)
            b = fill == 0 ? 0xFF : fill == 1 ? (unsigned char)random() : 0;
        for (size_t offset = 0; offset < 8; offset++)
            for (size_t n : lengths) {
                SCOPED_TRACE(testing::Message() << "fill " << fill << ", offset " << offset << ", length " << n);
                EXPECT_EQ(adlersum(bytes.data() + offset, n), adler32(1, bytes.data() + offset, (uInt)n));
            }
    }
}

} // namespace
