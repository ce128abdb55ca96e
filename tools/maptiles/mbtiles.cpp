#include "mbtiles.h"

#include "pmtiles.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

static sqlite3 *db;
static sqlite3_stmt *rows;
static int zfirst, zlast;
static Region region = {true, 0, 0, 0, 0};
// Work allowed per statement, in calls of the progress handler (one per thousand steps of
// SQLite's machine): tables take some dozen steps a row, and no row is smaller than a few
// bytes, so a sound database of any size stays far below; a recursive view does not.
static long long workbudget, workleft;
static uint64_t databasesize;
static bool outofwork;

static int startpass(bool withdata, std::string *why);
static int prepare(const char *sql, sqlite3_stmt **q, std::string *why);
static int progress(void *);
static void placefunction(sqlite3_context *c, int n, sqlite3_value **v);
static std::string describe(int rc);

int mbtopen(const std::string &path, int zmin, int zmax, std::string *why)
{
    mbtclose();
    zfirst = zmin;
    zlast = zmax;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    struct stat st;
    databasesize = stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
    workbudget = 20000 + (long long)(databasesize / 16);
    if (rc == SQLITE_OK) {
        // No value, not even one a view makes up, may grow past a tile's limit.
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, (int)MBT_TILEBYTESLIMIT + 1024);
        sqlite3_progress_handler(db, 1000, progress, nullptr);
        rc = sqlite3_create_function(db, "karvo_place", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     placefunction, nullptr, nullptr);
    }
    if (rc != SQLITE_OK || startpass(false, why) != 0) {
        if (rc != SQLITE_OK)
            *why = describe(rc);
        mbtclose();
        return 1;
    }
    return 0;
}

int mbtsurvey(const Region &r, Survey *s, std::vector<uint64_t> *repeated, std::string *why)
{
    region = r;
    sqlite3_stmt *q;
    if (prepare("SELECT zoom_level, count(*), min(tile_column), max(tile_column), min(tile_row), "
                "max(tile_row) FROM tiles WHERE zoom_level BETWEEN ?1 AND ?2 "
                "AND karvo_place(zoom_level, tile_column, tile_row) GROUP BY zoom_level",
                &q, why) != 0)
        return 1;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        int z = sqlite3_column_int(q, 0);
        long long side = 1LL << z;
        LevelSurvey &l = s->level[z];
        l.tiles = (uint64_t)sqlite3_column_int64(q, 1);
        l.xmin = (uint32_t)sqlite3_column_int64(q, 2);
        l.xmax = (uint32_t)sqlite3_column_int64(q, 3);
        l.ymin = (uint32_t)(side - 1 - sqlite3_column_int64(q, 5)); // rows count from the south
        l.ymax = (uint32_t)(side - 1 - sqlite3_column_int64(q, 4));
        s->rows += l.tiles;
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) {
        *why = describe(rc);
        return 1;
    }
    if (prepare("SELECT zoom_level, tile_column, tile_row, count(*) FROM tiles WHERE zoom_level BETWEEN ?1 "
                "AND ?2 AND karvo_place(zoom_level, tile_column, tile_row) GROUP BY 1, 2, 3 HAVING count(*) > 1",
                &q, why) != 0)
        return 1;
    repeated->clear();
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        int z = sqlite3_column_int(q, 0);
        uint32_t x = (uint32_t)sqlite3_column_int64(q, 1);
        uint32_t y = (uint32_t)((1LL << z) - 1 - sqlite3_column_int64(q, 2));
        uint64_t extra = (uint64_t)sqlite3_column_int64(q, 3) - 1;
        s->level[z].tiles -= extra;
        surveyduplicate(z, x, y, s);
        s->duplicates += extra - 1;
        repeated->push_back(zxytotileid(z, x, y));
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) {
        *why = describe(rc);
        return 1;
    }
    std::sort(repeated->begin(), repeated->end());
    // The tiles' bytes would take reading every tile (length() follows a large tile's
    // pages); the database's size shared out over its rows comes close enough.
    if (prepare("SELECT count(*) FROM tiles", &q, why) != 0)
        return 1;
    rc = sqlite3_step(q);
    long long all = rc == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_finalize(q);
    if (rc != SQLITE_ROW) {
        *why = describe(rc);
        return 1;
    }
    s->archivetiles = (uint64_t)std::max(all, 0LL);
    for (LevelSurvey &l : s->level)
        l.bytes = all > 0 ? (uint64_t)((double)databasesize / (double)all * (double)l.tiles) : 0;
    return 0;
}

int mbtrewind(std::string *why)
{
    return startpass(true, why);
}

bool mbtmetadata(const char *name, std::string *value)
{
    sqlite3_stmt *q;
    if (sqlite3_prepare_v2(db, "SELECT value FROM metadata WHERE name = ?1", -1, &q, nullptr) != SQLITE_OK)
        return false;
    bool found = false;
    sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) != SQLITE_NULL) {
        const unsigned char *text = sqlite3_column_text(q, 0);
        value->assign(text ? (const char *)text : "", text ? (size_t)sqlite3_column_bytes(q, 0) : 0);
        found = true;
    }
    sqlite3_finalize(q);
    return found;
}

int mbtnext(long long *z, long long *x, long long *tmsrow, std::string *why)
{
    int rc = sqlite3_step(rows);
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        *why = describe(rc);
        return -1;
    }
    long long *values[] = {z, x, tmsrow};
    for (int i = 0; i < 3; i++)
        // A value that is no integer (NULL, text) gives -1, which no tile has.
        *values[i] = sqlite3_column_type(rows, i) == SQLITE_INTEGER ? sqlite3_column_int64(rows, i) : -1;
    return 1;
}

int mbtdata(const void **data, int *bytes, long long *stored, std::string *why)
{
    *bytes = 0;
    *data = nullptr;
    *stored = sqlite3_column_int64(rows, 4);
    if (sqlite3_column_type(rows, 3) == SQLITE_NULL)
        return *stored > (long long)MBT_TILEBYTESLIMIT ? 2 : 1;
    // A large tile lies on overflow pages, which are read only now: this is where a
    // damaged page in the middle of the database shows.
    *data = sqlite3_column_blob(rows, 3);
    *bytes = sqlite3_column_bytes(rows, 3);
    int rc = sqlite3_errcode(db), code = rc & 0xFF;
    if (!*data && (code == SQLITE_CORRUPT || code == SQLITE_IOERR || code == SQLITE_NOMEM)) {
        *why = describe(rc);
        return -1;
    }
    if (!*data)
        *data = "";
    return 0;
}

void mbtclose()
{
    sqlite3_finalize(rows);
    rows = nullptr;
    sqlite3_close(db);
    db = nullptr;
}

// The first pass leaves the tile data alone: a tile's bytes (on overflow pages when it is
// large) are read only in the pass that writes it.
static int startpass(bool withdata, std::string *why)
{
    sqlite3_finalize(rows);
    rows = nullptr;
    // A tile above the limit is not even read: its length says enough.
    return prepare(withdata ? "SELECT zoom_level, tile_column, tile_row, CASE WHEN length(tile_data) <= ?3 "
                              "THEN tile_data END, length(tile_data) FROM tiles WHERE zoom_level BETWEEN ?1 AND ?2"
                            : "SELECT zoom_level, tile_column, tile_row FROM tiles "
                              "WHERE zoom_level BETWEEN ?1 AND ?2",
                   &rows, why);
}

// Binds the zoom levels (?1, ?2) and the tile limit (?3) when the statement has them, and
// gives the statement its own budget of work.
static int prepare(const char *sql, sqlite3_stmt **q, std::string *why)
{
    int rc = sqlite3_prepare_v2(db, sql, -1, q, nullptr);
    if (rc == SQLITE_OK && sqlite3_bind_parameter_count(*q) >= 2)
        rc = sqlite3_bind_int(*q, 1, zfirst);
    if (rc == SQLITE_OK && sqlite3_bind_parameter_count(*q) >= 2)
        rc = sqlite3_bind_int(*q, 2, zlast);
    if (rc == SQLITE_OK && sqlite3_bind_parameter_count(*q) >= 3)
        rc = sqlite3_bind_int64(*q, 3, (long long)MBT_TILEBYTESLIMIT);
    if (rc != SQLITE_OK) {
        *why = describe(rc);
        sqlite3_finalize(*q);
        *q = nullptr;
        return 1;
    }
    workleft = workbudget;
    outofwork = false;
    return 0;
}

static int progress(void *)
{
    if (--workleft > 0)
        return 0;
    outofwork = true;
    return 1;
}

// True for a row that names a tile of the web map inside the region: three integers, the
// zoom level 0 to 30, column and row within it.
static void placefunction(sqlite3_context *c, int, sqlite3_value **v)
{
    bool ok = true;
    long long n[3];
    for (int i = 0; i < 3; i++) {
        ok = ok && sqlite3_value_type(v[i]) == SQLITE_INTEGER;
        n[i] = ok ? sqlite3_value_int64(v[i]) : -1;
    }
    ok = ok && n[0] >= 0 && n[0] <= 30 && n[1] >= 0 && n[1] < (1LL << n[0]) && n[2] >= 0 &&
         n[2] < (1LL << n[0]) &&
         inregion(region, (int)n[0], (uint32_t)n[1], (uint32_t)((1LL << n[0]) - 1 - n[2]));
    sqlite3_result_int(c, ok);
}

static std::string describe(int rc)
{
    int code = rc & 0xFF;
    if (code == SQLITE_INTERRUPT && outofwork)
        return "reading its tiles takes far more work than a database of its size can need "
               "(a view that never ends?)";
    if (code == SQLITE_TOOBIG)
        return "a value is larger than any raster tile (" + std::to_string(MBT_TILEBYTESLIMIT >> 20) + " MB)";
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return std::string("damaged database (") + sqlite3_errmsg(db) + ")";
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (code == SQLITE_ERROR && message.compare(0, 8, "no such ") == 0)
        return "not an MBTiles database (" + message + ")";
    return message;
}
