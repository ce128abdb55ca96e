// Reading an MBTiles archive (an SQLite database with tables or views named metadata and
// tiles) one row at a time, so that memory holds one tile whatever the database's size.
// Unindexed databases and views over other tables read the same way: one pass in the
// order the database gives.
#pragma once
#include <string>

// Opens the database read-only and starts a pass over the places of the tiles of zoom
// levels zmin to zmax (no tile data); 0 on success, otherwise 1 with the fault in why.
int mbtopen(const std::string &path, int zmin, int zmax, std::string *why);
// Starts the pass again from the first row, now with the tile data (mbtdata).
int mbtrewind(std::string *why);
// The value of a metadata row; false when the row (or the table) is missing.
bool mbtmetadata(const char *name, std::string *value);
// The next row: 1 with its zoom level, column and row as stored (rows counted from the
// south), 0 at the end, -1 when the database fails (why says what).
int mbtnext(long long *z, long long *x, long long *tmsrow, std::string *why);
// The current row's tile data: 0 with the bytes, 1 for a NULL value, -1 when the
// database fails reading them (a damaged page; why says what).
int mbtdata(const void **data, int *bytes, std::string *why);
void mbtclose();
