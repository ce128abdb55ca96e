// An MBTiles or PMTiles archive behind one reader, told apart by its first bytes: tiles
// one at a time in the web-map scheme (z/x/y, y from the north), whatever the archive
// stores, and what the archive says about itself.
#pragma once
#include "plan.h"

#include <cstdint>
#include <string>
#include <vector>

enum { ARCHIVE_MBTILES = 1, ARCHIVE_PMTILES = 2 };

// Opens the archive for a pass over zoom levels zmin to zmax: its kind, or 0 with the
// fault in why (not an archive, damaged, tiles that cannot be drawn).
int openarchive(const std::string &path, int zmin, int zmax, std::string *why);
// What tells one archive file from another, whatever it calls itself.
struct ArchiveIdentity {
    uint64_t size, hash;
};
ArchiveIdentity archiveidentity();
// Each level's tiles, grid and bytes inside the region, from the index: PMTiles runs
// counted whole, MBTiles by aggregate queries. A place given more than once counts once
// (the walk then gives only the first entry). 0, or 1 with the fault in why.
int surveyarchive(const Region &r, Survey *s, std::string *why);
// Starts the pass again, now also reading the tiles' bytes for readtile.
int rewindarchive(std::string *why);
// The next tile: 1 with its place, 0 at the end, -1 when the archive fails (why). An entry
// that names no tile of the web map gives 1 with problem set; it is reported and skipped.
// A PMTiles walk gives only the tiles inside the survey's region.
int nexttile(int *z, uint32_t *x, uint32_t *y, std::string *problem, std::string *why);
// Leaves the rest of archive level z out of the walk: its tiles are counted, not given.
void leavelevel(int z);
// The tiles inside the region of the levels left out that the walk passed over.
uint64_t tilesleftout();
// The bytes of the tile nexttile gave: 0 with the bytes, 1 with a problem of the tile
// (no data, empty), -1 when the archive fails.
int readtile(std::vector<unsigned char> *bytes, std::string *problem, std::string *why);
// The archive's own name (its file name when it has none) and attribution.
std::string archivename();
std::string archiveattribution();
void closearchive();

// A string member of a JSON object's top level, false when it is not there.
bool jsonstring(const std::string &json, const char *key, std::string *value);
