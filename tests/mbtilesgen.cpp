// MBTiles databases for the tests, in the layouts real archives come in.
#include "archivegen.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

// Builds an SQLite database that offers tiles in one of three shapes: a view supplied by the
// caller, a view joining map and images, or one plain table. The schema comes first, then the
// metadata rows, then the tiles, all in one transaction so that the inserts don't each commit.
// Fixed statements go through exec, which turns an SQLite error into an exception, while rows go
// through prepared statements with bound values.
static void exec(sqlite3 *db, const std::string &sql);

void writembtiles(const std::string &path, const std::vector<ArchiveTile> &tiles,
                  const MbtilesLayout &layout)
{
    // CREATE TABLE would fail on tables left in the file by an earlier run.
    remove(path.c_str());
    sqlite3 *db;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    exec(db, "BEGIN");
    if (layout.metadatatable)
        exec(db, "CREATE TABLE metadata (name TEXT, value TEXT)");
    if (!layout.tilesview.empty()) {
        exec(db, "CREATE VIEW tiles AS " + layout.tilesview);
    } else if (layout.normalised) {
        exec(db, "CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id TEXT)");
        exec(db, "CREATE TABLE images (tile_id TEXT, tile_data BLOB)");
        exec(db, "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column, "
                 "map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN images "
                 "ON images.tile_id = map.tile_id");
        if (layout.index)
            exec(db, "CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row)");
    } else {
        exec(db, "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
        // An index made here makes a duplicate tile fail at its INSERT; with indexlast the
        // duplicate goes in and the later CREATE UNIQUE INDEX fails instead.
        if (layout.index && !layout.indexlast)
            exec(db, "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
    }
    sqlite3_stmt *q;
    for (const auto &m : layout.metadata) {
        sqlite3_prepare_v2(db, "INSERT INTO metadata VALUES (?1, ?2)", -1, &q, nullptr);
        sqlite3_bind_text(q, 1, m.first.c_str(), -1, SQLITE_TRANSIENT);
        // The explicit length keeps a value with embedded zero bytes whole; the name ends at its
        // first one.
        sqlite3_bind_text(q, 2, m.second.data(), (int)m.second.size(), SQLITE_TRANSIENT);
        sqlite3_step(q);
        sqlite3_finalize(q);
    }
    int id = 0;
    // A caller's view gets its rows from its own SELECT, so the tiles are ignored then.
    for (const ArchiveTile &t : layout.tilesview.empty() ? tiles : std::vector<ArchiveTile>()) {
        // At zoom 3, y = 1 becomes row 8 - 1 - 1 = 6.
        long long row = (1LL << t.z) - 1 - t.y; // counted from the south
        std::string tileid = std::to_string(id++);
        // The parameter numbers mean the same in all the tile inserts, so one set of binds serves
        // them. The plain insert has no ?5, and that bind's error goes unused.
        const char *sql = layout.normalised ? "INSERT INTO map VALUES (?1, ?2, ?3, ?5)"
                                            : "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)";
        // The second pass stores the data under the same id; ids are per tile, so equal images are
        // not shared.
        for (int pass = 0; pass < (layout.normalised ? 2 : 1); pass++) {
            sqlite3_prepare_v2(db, pass ? "INSERT INTO images VALUES (?5, ?4)" : sql, -1, &q, nullptr);
            sqlite3_bind_int(q, 1, t.z);
            sqlite3_bind_int64(q, 2, t.x);
            sqlite3_bind_int64(q, 3, row);
            if (t.null)
                sqlite3_bind_null(q, 4);
            else if (t.data.empty()) // a null pointer would store NULL
                sqlite3_bind_zeroblob(q, 4, 0);
            else
                sqlite3_bind_blob(q, 4, t.data.data(), (int)t.data.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 5, tileid.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(q) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_finalize(q);
        }
    }
    if (layout.index && layout.indexlast && layout.tilesview.empty() && !layout.normalised)
        exec(db, "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

static void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because sqlite3_free releases the text.
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + message);
    }
}
