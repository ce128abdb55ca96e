/*
 * Adds up tiles level by level, without listing each one, and tests whether a map's grid and its
 * files fit. Runs of tile ids are cut into squares of tiles, and addsquare clips each square to
 * the region and adds it to the caller's Survey. Those per-level counts, bounds and bytes are what
 * cutgrid and spaceneeded work from, and checkspace compares the result with the room there is. No
 * state is kept here: a Survey only accumulates, so it has to start zeroed.
 */
#include "plan.h"
#include "levelconfig.h"
#include "pmtiles.h"

#include <algorithm>

static void addsquare(const Region &r, int z, uint32_t x0, uint32_t y0, uint32_t side, uint64_t bytes,
                      Survey *s);

// bytes is the size of one tile, not of the run. A run may cross levels; ids past the last planned
// level end it silently.
void surveyrun(const Region &r, uint64_t firstid, uint64_t count, uint64_t bytes, Survey *s)
{
    // A count that would overflow is cut at the largest id.
    uint64_t id = firstid, end = count > UINT64_MAX - firstid ? UINT64_MAX : firstid + count;
    while (id < end) {
        int z;
        uint32_t x, y;
        if (tileidtozxy(id, &z, &x, &y) != 0 || z >= PLAN_LEVELS)
            return;
        uint64_t base = firsttileid(z), levelend = firsttileid(z + 1), t = id - base;
        uint64_t stop = std::min(end, levelend) - base;
        // The largest aligned block of 4^j ids from t that the run still covers: on the
        // Hilbert curve it is one 2^j × 2^j square of tiles.
        int j = 0;
        // With z = 2, t = 4 and stop = 9 this gives j = 1, a 2 × 2 square for ids 4 to 7; id 8
        // then goes alone.
        while (j < z && t % (1ull << (2 * (j + 1))) == 0 && t + (1ull << (2 * (j + 1))) <= stop)
            j++;
        uint32_t side = 1u << j;
        // The curve may enter a square at any corner, so the low bits are masked off to get its
        // smallest column and row.
        addsquare(r, z, x & ~(side - 1), y & ~(side - 1), side, bytes, s);
        id += 1ull << (2 * j);
    }
}

// Returns the first id from id on whose tile lies in the region on a level not left out, or end
// when there is none. Only the region's tiles on left-out levels are added to leftout.
uint64_t nextwanted(const Region &r, const bool leave[PLAN_LEVELS], uint64_t id, uint64_t end,
                    uint64_t *leftout)
{
    while (id < end) {
        int z;
        uint32_t x, y, xmin, xmax, ymin, ymax;
        if (tileidtozxy(id, &z, &x, &y) != 0 || z >= PLAN_LEVELS)
            return end;
        uint64_t levelend = std::min(end, firsttileid(z + 1));
        if (leave[z]) {
            Survey passed{};
            surveyrun(r, id, levelend - id, 0, &passed);
            *leftout += passed.rows;
            id = levelend;
            continue;
        }
        if (!tilerange(r, z, &xmin, &xmax, &ymin, &ymax)) {
            id = levelend;
            continue;
        }
        // The largest aligned square that starts at id, then its first quarter, and so on:
        // a square outside the region is passed over whole.
        uint64_t t = id - firsttileid(z);
        int j = 0;
        while (j < z && t % (1ull << (2 * (j + 1))) == 0)
            j++;
        // A square partly in the region is tried again at a quarter of its size, which still
        // starts at id because t stays aligned. At j = 0 it is either outside or wanted, so the
        // loop ends.
        for (;; j--) {
            uint32_t side = 1u << j, x0 = x & ~(side - 1), y0 = y & ~(side - 1);
            uint32_t x1 = x0 + (side - 1), y1 = y0 + (side - 1);
            if (x1 < xmin || x0 > xmax || y1 < ymin || y0 > ymax) {
                id += 1ull << (2 * j);
                break;
            }
            if (j == 0 || (x0 >= xmin && x1 <= xmax && y0 >= ymin && y1 <= ymax))
                return id;
        }
    }
    return end;
}

void surveytile(int z, uint32_t x, uint32_t y, uint64_t bytes, Survey *s)
{
    addsquare(Region{true, 0, 0, 0, 0}, z, x, y, 1, bytes, s);
}

// A run of 5 tiles inside the region adds 5 to rows and 5 to duplicates: 4 here, the last below.
// The levels' own tile counts stay untouched.
void surveyrepeated(const Region &r, uint64_t firstid, uint64_t count, Survey *s)
{
    Survey again{};
    surveyrun(r, firstid, count, 0, &again);
    if (again.rows == 0)
        return;
    s->rows += again.rows;
    s->duplicates += again.rows - 1;
    int z;
    uint32_t x, y;
    if (tileidtozxy(firstid, &z, &x, &y) == 0 && inregion(r, z, x, y))
        surveyduplicate(z, x, y, s); // the first named; the others only counted
    else
        s->duplicates++;
}

void surveyduplicate(int z, uint32_t x, uint32_t y, Survey *s)
{
    s->duplicates++;
    // The length is tested before adding, so the last place may run past 40 characters but is
    // never cut short.
    if (s->named.size() < 40)
        s->named += (s->named.empty() ? "" : ", ") + std::to_string(z) + "/" + std::to_string(x) + "/" +
                    std::to_string(y);
}

static void addsquare(const Region &r, int z, uint32_t x0, uint32_t y0, uint32_t side, uint64_t bytes,
                      Survey *s)
{
    uint32_t xmin, xmax, ymin, ymax;
    if (!tilerange(r, z, &xmin, &xmax, &ymin, &ymax))
        return;
    xmin = std::max(xmin, x0);
    ymin = std::max(ymin, y0);
    xmax = std::min(xmax, x0 + (side - 1));
    ymax = std::min(ymax, y0 + (side - 1));
    if (xmin > xmax || ymin > ymax)
        return;
    LevelSurvey &l = s->level[z];
    uint64_t n = (uint64_t)(xmax - xmin + 1) * (ymax - ymin + 1);
    // The first square sets the bounds outright; otherwise the zeros of an empty level would win
    // every minimum.
    if (l.tiles == 0) {
        l.xmin = xmin;
        l.xmax = xmax;
        l.ymin = ymin;
        l.ymax = ymax;
    }
    l.xmin = std::min(l.xmin, xmin);
    l.xmax = std::max(l.xmax, xmax);
    l.ymin = std::min(l.ymin, ymin);
    l.ymax = std::max(l.ymax, ymax);
    l.tiles += n;
    l.bytes += n * bytes;
    s->rows += n;
}

// The grid that level z's tiles cover so many levels deeper, clipped to the region. Columns 3 to 5
// taken 2 levels deeper become 12 to 23. The bounds count only when it returns true.
bool cutgrid(const LevelSurvey &l, const Region &r, int z, int levels, uint32_t *xmin, uint32_t *xmax,
             uint32_t *ymin, uint32_t *ymax)
{
    if (l.tiles == 0 || z + levels >= PLAN_LEVELS ||
        !tilerange(r, z + levels, xmin, xmax, ymin, ymax))
        return false;
    uint64_t n = 1ull << levels;
    *xmin = (uint32_t)std::max<uint64_t>(*xmin, l.xmin * n);
    *ymin = (uint32_t)std::max<uint64_t>(*ymin, l.ymin * n);
    *xmax = (uint32_t)std::min<uint64_t>(*xmax, (l.xmax + 1) * n - 1);
    *ymax = (uint32_t)std::min<uint64_t>(*ymax, (l.ymax + 1) * n - 1);
    return *xmin <= *xmax && *ymin <= *ymax;
}

const char *gridproblem(uint64_t columns, uint64_t rows, int side, int screenw, int screenh)
{
    // No table holds a billion tiles; the viewer's check takes ints.
    uint64_t cap = 1u << 30;
    Level l{0, 0, (int)std::min(columns, cap) - 1, 0, (int)std::min(rows, cap) - 1, 0, side, side};
    return levelproblems(l, screenw, screenh);
}

void spaceneeded(const Survey &s, const bool refused[PLAN_LEVELS], uint64_t blocksize, uint64_t *bytes,
                 uint64_t *files)
{
    *bytes = 0;
    *files = 0;
    uint64_t block = std::max<uint64_t>(blocksize, 1);
    for (int z = 0; z < PLAN_LEVELS; z++) {
        const LevelSurvey &l = s.level[z];
        if (l.tiles == 0 || refused[z])
            continue;
        // Counts the whole span of columns, including any without tiles, so the estimate errs
        // upward. 10 tiles across 3 columns make 14 entries: the tiles, 3 column folders and the
        // level folder.
        uint64_t columns = l.xmax - l.xmin + 1;
        *files += l.tiles + columns + 1;
        // Each file's last block is half empty on average; each folder takes a block.
        *bytes += l.bytes + (l.tiles / 2 + columns + 1) * block;
    }
}

int checkspace(const Survey &s, const bool refused[PLAN_LEVELS], const Space &space, std::string *why)
{
    uint64_t bytes, files;
    spaceneeded(s, refused, space.blocksize, &bytes, &files);
    // Unsigned values: without the test, keeping more than is needed would wrap to a huge number.
    bytes = bytes > space.keptbytes ? bytes - space.keptbytes : 0;
    files = files > space.keptfiles ? files - space.keptfiles : 0;
    // An eighth more and a megabyte: the folder's own files, and PNG tiles a little
    // larger than the archive's.
    uint64_t margin = bytes / 8 + (1u << 20);
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
    // overflow. For 80 MB the margin is 11 MB.
    bool bytesfit = bytes <= space.freebytes && margin <= space.freebytes - bytes;
    // Zero free files means no file limit is applied.
    bool filesfit = space.freefiles == 0 || files + files / 8 + 16 <= space.freefiles;
    if (bytesfit && filesfit)
        return 0;
    auto mb = [](uint64_t b) { return std::to_string((b + (1u << 20) - 1) >> 20) + " MB"; };
    *why = "the map needs at least " + mb(bytes + margin) + " and " + std::to_string(files) +
           " files, the card has " + mb(space.freebytes) +
           (space.freefiles ? " and " + std::to_string(space.freefiles) + " files" : std::string()) +
           " free; a smaller --bbox or --zoom needs less";
    return 1;
}
