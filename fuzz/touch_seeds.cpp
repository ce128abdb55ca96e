// Seeds of touch_fuzz: runs of touch records, with a short tail.
#include "seeds.h"

#include <cstdint>

// Packs each event's three numbers and a zero into an eight-byte record in the machine's byte
// order, then appends the tail. An event needs at least three numbers.
static std::string records(const std::vector<std::vector<int16_t>> &events, size_t tail = 0)
{
    std::string s;
    for (const std::vector<int16_t> &e : events) {
        int16_t r[4] = {e[0], e[1], e[2], 0};
        s.append((const char *)r, sizeof r);
    }
    return s + std::string(tail, '\x01');
}

static Seeds touchseeds()
{
    // The third seed has 2 * 8 + 5 = 21 bytes, so five are left over.
    return {records({{1, 10, 20}, {1, 11, 21}, {0, 11, 21}}), records({{0, 5, 5}, {0, 6, 6}, {1, 7, 7}}),
            records({{1, 470, 136}, {0, 470, 136}}, 5), records({{-1, -1, -32768}, {32767, 32767, 0}}),
            std::string(3, '\0')};
}

KARVO_FUZZ_SEEDS(touch_fuzz, touchseeds);
