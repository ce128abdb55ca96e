#include "leftover.h"
#include "mapfolder.h"
#include "pmtiles.h"
#include "tileimage.h"
#include "tilerecord.h"

#include <algorithm>
#include <vector>

static bool inscope(const TileRecord &e, int zmin, int zmax, const Region &r, int tilesize,
                    const bool refused[PLAN_LEVELS]);
static void addpieces(const TileRecord &e, const Region &r, std::vector<uint64_t> *pieces);

long removeleftovers(const std::string &out, int zmin, int zmax, const Region &r, int tilesize,
                     const bool refused[PLAN_LEVELS])
{
    std::vector<TileRecord> gone;
    for (const TileRecord &e : unkeptrecords())
        if (inscope(e, zmin, zmax, r, tilesize, refused))
            gone.push_back(e);
    if (gone.empty())
        return 0;
    // A place an entry of the old record gave may now come from another tile (one that
    // moved there, a level cut from larger tiles): those files stay.
    std::vector<uint64_t> made, old;
    for (const TileRecord &e : keptrecords())
        addpieces(e, r, &made);
    std::sort(made.begin(), made.end());
    long removed = 0;
    std::vector<uint64_t> forget;
    for (const TileRecord &e : gone) {
        old.clear();
        addpieces(e, r, &old);
        for (uint64_t id : old) {
            int z;
            uint32_t x, y;
            if (!std::binary_search(made.begin(), made.end(), id) && tileidtozxy(id, &z, &x, &y) == 0)
                removed += removetile(out, z, x, y) ? 1 : 0;
        }
        forget.push_back(e.id);
    }
    forgetrecords(forget);
    return removed;
}

static bool inscope(const TileRecord &e, int zmin, int zmax, const Region &r, int tilesize,
                    const bool refused[PLAN_LEVELS])
{
    int z;
    uint32_t x, y;
    if (tileidtozxy(e.id, &z, &x, &y) != 0 || z < zmin || z > zmax || !inregion(r, z, x, y))
        return false;
    // Only what this tile size can give: a damaged record names no more.
    if (e.levels > 8 || z + (int)e.levels >= PLAN_LEVELS || (tilesize << e.levels) > TILE_MAXSIDE)
        return false;
    return !refused[z + (int)e.levels];
}

// The places of the files an entry stands for inside the region, as tile ids.
static void addpieces(const TileRecord &e, const Region &r, std::vector<uint64_t> *pieces)
{
    int z;
    uint32_t x, y;
    if (e.levels > 8 || tileidtozxy(e.id, &z, &x, &y) != 0 || z + (int)e.levels >= PLAN_LEVELS)
        return;
    uint32_t n = 1u << e.levels;
    for (uint32_t j = 0; j < n; j++)
        for (uint32_t i = 0; i < n; i++)
            if (inregion(r, z + (int)e.levels, x * n + i, y * n + j))
                pieces->push_back(zxytotileid(z + (int)e.levels, x * n + i, y * n + j));
}
