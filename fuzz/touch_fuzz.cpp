// The touch record reader on any byte stream: runs of records with the same pen state come
// back as their last record, a short tail is no event, and nothing is read past a record.
#include "device/platform.h"
#include "device/touch.h"
#include "scratch.h"

#include <cstring>
#include <vector>

struct Seen {
    int x, y, pen;
};

// What the reader must return for records that are all queued at once.
static std::vector<Seen> expected(const uint8_t *data, size_t size)
{
    std::vector<Seen> out;
    bool lastdown = false;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        TsEvent e;
        memcpy(&e, data + at, 8);
        bool down = e.pen != 0;
        if (!out.empty() && down == lastdown)
            out.pop_back();
        out.push_back({e.x, e.y, e.pen});
        lastdown = down;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/ts";
    writeinput(path.c_str(), data, size);
    setenv("KARVO_PLATFORM", "headless", 1);
    setenv("KARVO_TSDEV", path.c_str(), 1);
    TsScreen_Exit();
    have_previous = 0;
    TsScreen_Init();
    std::vector<Seen> got;
    Seen s = {0, 0, 0};
    while (got.size() <= size / 8 && TsScreen_pen(&s.x, &s.y, &s.pen))
        got.push_back(s);
    std::vector<Seen> want = expected(data, size);
    if (got.size() != want.size())
        abort();
    for (size_t i = 0; i < got.size(); i++)
        if (got[i].x != want[i].x || got[i].y != want[i].y || got[i].pen != want[i].pen)
            abort();
    int x = -7, y = -7, pen = -7;
    if (TsScreen_pen(&x, &y, &pen) != 0 || x != -7 || y != -7 || pen != -7)
        abort(); // an empty queue leaves the caller's values alone
    return 0;
}
