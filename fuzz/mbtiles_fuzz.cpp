// karvo-maptiles' MBTiles reading over damage at the level of SQL: the input is a script
// that builds the database (tables or views named tiles and metadata, with NULLs, values
// of the wrong type, duplicates, recursive views, huge values), run under limits of its
// own; the reader then surveys it by aggregate queries and walks it row by row as an
// import does, and the survey goes to the limits.
#include "archive.h"
#include "plan.h"
#include "scratch.h"

#include <sqlite3.h>

// Only what makes a database: no other files (ATTACH, VACUUM INTO), no settings.
static int allowed(void *, int action, const char *, const char *, const char *, const char *)
{
    return action == SQLITE_ATTACH || action == SQLITE_DETACH || action == SQLITE_PRAGMA ? SQLITE_DENY : SQLITE_OK;
}

static int stop(void *steps)
{
    return --*static_cast<long *>(steps) <= 0;
}

static void build(const std::string &path, const uint8_t *data, size_t size)
{
    unlink(path.c_str());
    sqlite3 *db;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        abort();
    long steps = 2000;
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, allowed, nullptr);
    sqlite3_progress_handler(db, 1000, stop, &steps);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    std::string script(reinterpret_cast<const char *>(data), size);
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/archive.mbtiles";
    build(path, data, size);
    std::string why;
    const Region regions[] = {{true, 0, 0, 0, 0}, {false, -120, -10, 60, 80}};
    for (const Region &r : regions) {
        if (openarchive(path, 0, 30, &why) == 0)
            break;
        Survey s;
        if (surveyarchive(r, &s, &why) != 0 || rewindarchive(&why) != 0)
            continue;
        for (const LevelSurvey &l : s.level)
            if (l.tiles > 0)
                gridproblem(l.xmax - l.xmin + 1ull, l.ymax - l.ymin + 1ull, 256, 480, 272);
        bool refused[PLAN_LEVELS] = {};
        checkspace(s, refused, Space{1ull << 30, 4096, 0, 0, 0}, &why);
        int z;
        uint32_t x, y;
        std::string problem;
        for (int i = 0; i < 4096 && nexttile(&z, &x, &y, &problem, &why) == 1; i++) {
            if (!problem.empty())
                continue;
            if (z < 0 || z > 30 || (x >> z) != 0 || (y >> z) != 0)
                abort();
            std::vector<unsigned char> bytes;
            if (readtile(&bytes, &problem, &why) < 0)
                break;
            if (bytes.size() > (64u << 20))
                abort();
        }
        closearchive();
    }
    return 0;
}
