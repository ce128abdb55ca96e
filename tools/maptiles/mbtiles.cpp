#include "mbtiles.h"

#include <sqlite3.h>

static sqlite3 *db;
static sqlite3_stmt *rows;
static int zfirst, zlast;

static int startpass(bool withdata, std::string *why);
static std::string describe(int rc);

int mbtopen(const std::string &path, int zmin, int zmax, std::string *why)
{
    mbtclose();
    zfirst = zmin;
    zlast = zmax;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK || startpass(false, why) != 0) {
        if (rc != SQLITE_OK)
            *why = describe(rc);
        mbtclose();
        return 1;
    }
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
        value->assign(text ? (const char *)text : "");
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

int mbtdata(const void **data, int *bytes, std::string *why)
{
    *bytes = 0;
    *data = nullptr;
    if (sqlite3_column_type(rows, 3) == SQLITE_NULL)
        return 1;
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
    int rc = sqlite3_prepare_v2(db,
                                withdata ? "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles "
                                           "WHERE zoom_level BETWEEN ?1 AND ?2"
                                         : "SELECT zoom_level, tile_column, tile_row FROM tiles "
                                           "WHERE zoom_level BETWEEN ?1 AND ?2",
                                -1, &rows, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(rows, 1, zfirst);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(rows, 2, zlast);
    if (rc != SQLITE_OK) {
        *why = describe(rc);
        return 1;
    }
    return 0;
}

static std::string describe(int rc)
{
    int code = rc & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return std::string("damaged database (") + sqlite3_errmsg(db) + ")";
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (code == SQLITE_ERROR && message.compare(0, 8, "no such ") == 0)
        return "not an MBTiles database (" + message + ")";
    return message;
}
