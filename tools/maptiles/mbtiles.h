// Reading an MBTiles archive (an SQLite database with tables or views named metadata and
// tiles) one row at a time, so that memory holds one tile whatever the database's size.
// Unindexed databases and views over other tables read the same way: one pass in the
// order the database gives.
#pragma once
#include "plan.h"

#include <cstdint>
#include <string>
#include <vector>

// Tiles larger than this are no raster tiles; the limit keeps memory bounded.
static const uint64_t MBT_TILEBYTESLIMIT = 64u << 20;

// Opens the database read-only and starts a pass over the places of the tiles of zoom
// levels zmin to zmax (no tile data); 0 on success, otherwise 1 with the fault in why.
int mbtopen(const std::string &path, int zmin, int zmax, std::string *why);
// Each level's tiles, grid and bytes inside the region from aggregate queries, and the
// places that more than one row names (tile ids, ascending). 0 on success, otherwise 1
// with the fault in why: a damaged database, or one whose tiles take more work than its
// size explains (a recursive view).
int mbtsurvey(const Region &r, Survey *s, std::vector<uint64_t> *repeated, std::string *why);
// Starts the pass again from the first row, now with the tile data (mbtdata).
int mbtrewind(std::string *why);
// The value of a metadata row; false when the row (or the table) is missing.
bool mbtmetadata(const char *name, std::string *value);
// The next row: 1 with its zoom level, column and row as stored (rows counted from the
// south), 0 at the end, -1 when the database fails (why says what).
int mbtnext(long long *z, long long *x, long long *tmsrow, std::string *why);
// The current row's tile data and its stored length: 0 with the bytes, 1 for a NULL
// value, 2 for one larger than MBT_TILEBYTESLIMIT (not read), -1 when the database fails
// reading them (a damaged page; why says what).
int mbtdata(const void **data, int *bytes, long long *stored, std::string *why);
void mbtclose();
