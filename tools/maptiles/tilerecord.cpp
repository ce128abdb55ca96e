#include "tilerecord.h"
#include "hash.h"
#include "mapfolder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

static const char RECORD[] = "karvo-maptiles.tiles";
static const char MAGIC[8] = {'k', 'v', 't', 'i', 'l', 'e', 's', '1'};

// Entries a record may hold beyond the archive's tiles (a newer archive that lost tiles
// still finds the record of the older one): one tile table of the viewer. And never more
// than 16 M entries (512 MB), whatever an archive claims to hold.
static const uint64_t SPAREENTRIES = 90000, MAXENTRIES = 16u << 20;

static std::vector<TileRecord> loaded, kept;
static std::mutex keptlock;

static bool byid(const TileRecord &a, const TileRecord &b)
{
    return a.id < b.id;
}

// The file: the magic, the key, then the entries in id order, then a hash of all before.
void loadrecord(const std::string &out, uint64_t key, uint64_t tiles)
{
    loaded.clear();
    kept.clear();
    std::string bytes;
    if (out.empty() || readownfile(out + "/" + RECORD, recordlimit(tiles), &bytes) != 0)
        return;
    size_t head = sizeof MAGIC + 8;
    uint64_t filekey, check;
    if (bytes.size() < head + 8 || (bytes.size() - head - 8) % sizeof(TileRecord) != 0 ||
        memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        return;
    memcpy(&filekey, bytes.data() + sizeof MAGIC, 8);
    memcpy(&check, bytes.data() + bytes.size() - 8, 8);
    if (filekey != key || check != hashbytes(bytes.data(), bytes.size() - 8))
        return;
    loaded.resize((bytes.size() - head - 8) / sizeof(TileRecord));
    memcpy(loaded.data(), bytes.data() + head, loaded.size() * sizeof(TileRecord));
    if (!std::is_sorted(loaded.begin(), loaded.end(), byid))
        loaded.clear();
}

uint64_t recordlimit(uint64_t tiles)
{
    uint64_t entries = std::min<uint64_t>(tiles, MAXENTRIES) + SPAREENTRIES;
    return sizeof MAGIC + 8 + std::min<uint64_t>(entries, MAXENTRIES) * sizeof(TileRecord) + 8;
}

// The pointer leads into loaded and holds until the next loadrecord.
const TileRecord *findrecord(uint64_t id)
{
    auto at = std::lower_bound(loaded.begin(), loaded.end(), TileRecord{id, 0, 0, 0, 0}, byid);
    return at != loaded.end() && at->id == id ? &*at : nullptr;
}

void keeprecord(const TileRecord &r)
{
    std::lock_guard<std::mutex> hold(keptlock);
    kept.push_back(r);
}

const std::vector<TileRecord> &keptrecords()
{
    std::stable_sort(kept.begin(), kept.end(), byid);
    return kept;
}

std::vector<TileRecord> unkeptrecords()
{
    std::vector<TileRecord> unkept;
    const std::vector<TileRecord> &now = keptrecords();
    auto at = now.begin();
    for (const TileRecord &e : loaded) {
        while (at != now.end() && at->id < e.id)
            ++at;
        if (at == now.end() || at->id != e.id || at->levels != e.levels)
            unkept.push_back(e);
    }
    return unkept;
}

void forgetrecords(const std::vector<uint64_t> &ids)
{
    loaded.erase(std::remove_if(loaded.begin(), loaded.end(),
                                [&](const TileRecord &e) { return std::binary_search(ids.begin(), ids.end(), e.id); }),
                 loaded.end());
}

void recordtotals(uint64_t *files, uint64_t *bytes)
{
    *files = 0;
    *bytes = 0;
    // Each level quadruples the count: levels 2 adds 16 files, and 8 or more adds 65536.
    for (const TileRecord &r : loaded) {
        *files += 1ull << (2 * std::min(r.levels, 8u));
        *bytes += r.bytes;
    }
}

int saverecord(const std::string &out, uint64_t key)
{
    // Being stable, the sort leaves the first-kept entry of an id in front, and that is the one
    // std::unique retains.
    std::stable_sort(kept.begin(), kept.end(), byid);
    std::vector<TileRecord> all;
    all.reserve(loaded.size() + kept.size());
    std::merge(kept.begin(), kept.end(), loaded.begin(), loaded.end(), std::back_inserter(all), byid);
    // The kept entry of a place comes first; the loaded one it replaces goes.
    all.erase(std::unique(all.begin(), all.end(), [](const TileRecord &a, const TileRecord &b) { return a.id == b.id; }),
              all.end());
    std::string bytes(MAGIC, sizeof MAGIC);
    bytes.append(reinterpret_cast<const char *>(&key), 8);
    bytes.append(reinterpret_cast<const char *>(all.data()), all.size() * sizeof(TileRecord));
    uint64_t check = hashbytes(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char *>(&check), 8);
    return replacefile(out, RECORD, bytes);
}
