/*
 * Gives the import one view of an open archive, whether MBTiles or PMTiles. openarchive picks the
 * reader by the file's first bytes, surveyarchive walks the index once to count, rewindarchive
 * goes back to the start, and then nexttile and readtile take turns. The open archive and the
 * place of the walk are file-level state, so one archive is open at a time and readtile reads the
 * tile that nexttile gave last. leavelevel makes the walk pass over a level, with its tiles
 * counted for tilesleftout instead of returned.
 */
#include "archive.h"
#include "fileread.h"
#include "hash.h"
#include "mbtiles.h"
#include "pmtiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const uint64_t TILEBYTESLIMIT = MBT_TILEBYTESLIMIT;

static int kind;
static int pmfd = -1;
// tileoffset and tilelength belong to the whole PMTiles run: each tile the run names has the same
// bytes, so readtile uses them unchanged until the next run is fetched.
static uint64_t pmsize, tileoffset, tilelength;
static int zfirst, zlast;
// Kept as wide as the database gives them, so that values off the map can be tested and reported
// before they are narrowed.
static long long mbz, mbx, mby;
static std::string name, attribution;
static ArchiveIdentity identity;
// The walk: the region it gives tiles of, the levels it leaves out from now on with the
// tiles of theirs it passed over, and the PMTiles run it is in.
static Region walkregion = {true, 0, 0, 0, 0};
static bool leaving[PLAN_LEVELS];
static uint64_t leftcount;
// runid is the next id to look at and runleft how many ids the run still has from there; 0 makes
// nextpmtile fetch another run.
static uint64_t runid, runleft;
// MBTiles: the places more than one row names, and whether the pass gave them yet.
static std::vector<uint64_t> repeated;
static std::vector<bool> repeatedgiven;

static int openpmtiles(const std::string &path, std::string *why);
static int openmbtiles(const std::string &path, std::string *why);
static bool isrepeat();
static bool isleftout();
static int nextpmtile(int *z, uint32_t *x, uint32_t *y, std::string *why);
static void appendutf8(std::string *s, unsigned code);

int openarchive(const std::string &path, int zmin, int zmax, std::string *why)
{
    // Also sets kind to 0, which the branch for an unknown file relies on, since it sets nothing
    // but why.
    closearchive();
    zfirst = zmin;
    zlast = zmax;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return 0;
    }
    unsigned char magic[16] = {0};
    ssize_t got = read(fd, magic, sizeof magic);
    // The identity: the size and the first 16 KB, which hold a PMTiles archive's header
    // and root directory and an SQLite database's header with its change counter.
    struct stat st;
    std::vector<unsigned char> head(16384);
    identity = ArchiveIdentity{};
    if (fstat(fd, &st) == 0) {
        // pread starts at offset 0 whatever the read above consumed. A file shorter than 16 KB is
        // hashed over the n bytes it has.
        ssize_t n = pread(fd, head.data(), head.size(), 0);
        identity.size = (uint64_t)st.st_size;
        identity.hash = hashbytes(head.data(), n > 0 ? (size_t)n : 0);
    }
    close(fd);
    // The literal has 15 characters; its closing NUL is the 16th byte compared, as in an SQLite
    // header.
    if (got == (ssize_t)sizeof magic && memcmp(magic, "SQLite format 3", 16) == 0)
        kind = openmbtiles(path, why) == 0 ? ARCHIVE_MBTILES : 0;
    else if (got >= 7 && memcmp(magic, "PMTiles", 7) == 0)
        kind = openpmtiles(path, why) == 0 ? ARCHIVE_PMTILES : 0;
    else
        *why = "neither an MBTiles nor a PMTiles archive";
    // An opener that fails may leave its descriptor open; it is released here. An archive without
    // a name takes its file's: "maps/a.mbtiles" becomes "a.mbtiles".
    if (kind == 0)
        closearchive();
    else if (name.empty()) {
        size_t slash = path.find_last_of('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return kind;
}

ArchiveIdentity archiveidentity()
{
    return identity;
}

int surveyarchive(const Region &r, Survey *s, std::string *why)
{
    *s = Survey{};
    // Kept for the walk, whose skipping and counting of left-out levels go by this region, so the
    // survey has to come before nexttile.
    walkregion = r;
    if (kind == ARCHIVE_MBTILES) {
        if (mbtsurvey(r, s, &repeated, why) != 0)
            return 1;
        // One flag for each repeated place, at the same index. They are reset here and not in
        // rewindarchive, so one survey serves one walk.
        repeatedgiven.assign(repeated.size(), false);
        return 0;
    }
    uint64_t first, count, again, offset, length;
    int rc;
    // The first "again" ids of a run are counted as repeats and the rest as tiles: first 100,
    // count 10, again 3 gives 100 to 102 as repeats and 103 to 109 as seven tiles. nextpmtile
    // skips the same ids.
    while ((rc = pmtnextrun(&first, &count, &again, &offset, &length, why)) == 1) {
        surveyrepeated(r, first, again, s);
        surveyrun(r, first + again, count - again, length, s);
    }
    if (rc < 0)
        *why = "damaged archive: " + *why;
    s->archivetiles = pmtheader().addressed; // the header's count of the tiles its directories address
    return rc < 0 ? 1 : 0;
}

int rewindarchive(std::string *why)
{
    memset(leaving, 0, sizeof leaving);
    leftcount = 0;
    // Drops what is left of the current run, so that nextpmtile begins with the first run of the
    // reopened directory.
    runleft = 0;
    if (kind == ARCHIVE_MBTILES)
        return mbtrewind(why);
    return pmtopen(pmfd, pmsize, zfirst, zlast, why);
}

// Returns 1 for a tile or for a row that is none, otherwise the reader's end or failure status.
// With a problem set, z, x and y are not written, so the caller must look at problem first.
int nexttile(int *z, uint32_t *x, uint32_t *y, std::string *problem, std::string *why)
{
    problem->clear();
    if (kind == ARCHIVE_PMTILES)
        return nextpmtile(z, x, y, why);
    int rc;
    // isrepeat goes first, so a repeated row is not counted in leftcount as well: the import
    // already adds the survey's duplicates to its totals.
    while ((rc = mbtnext(&mbz, &mbx, &mby, why)) == 1 && (isrepeat() || isleftout()))
        ;
    if (rc != 1)
        return rc;
    // Rows count from the south in MBTiles.
    if (mbz < 0 || mbz > 30 || mbx < 0 || mbx >= (1LL << mbz) || mby < 0 || mby >= (1LL << mbz)) {
        *problem = "row with zoom_level " + std::to_string(mbz) + ", tile_column " +
                   std::to_string(mbx) + ", tile_row " + std::to_string(mby) +
                   ": no tile of the web map";
        return 1;
    }
    *z = (int)mbz;
    *x = (uint32_t)mbx;
    *y = (uint32_t)((1LL << mbz) - 1 - mby);
    return 1;
}

// Returns 0 with the bytes, 1 with a problem that concerns this tile alone, and -1 with why when
// the archive itself cannot be read, which ends the import.
int readtile(std::vector<unsigned char> *bytes, std::string *problem, std::string *why)
{
    if (kind == ARCHIVE_MBTILES) {
        int n;
        long long stored;
        const void *data;
        int rc = mbtdata(&data, &n, &stored, why);
        if (rc != 0 || n == 0) {
            *problem = rc == 1   ? "no data (NULL)"
                       : rc == 2 ? std::to_string(stored) + " bytes, more than any raster tile"
                                 : "empty";
            return rc < 0 ? -1 : 1;
        }
        const unsigned char *p = static_cast<const unsigned char *>(data);
        bytes->assign(p, p + n);
        return 0;
    }
    // Checked before the resize, so that an absurd length in a directory becomes a skipped tile
    // and not a huge allocation.
    if (tilelength > TILEBYTESLIMIT) {
        *problem = std::to_string(tilelength) + " bytes, more than any raster tile";
        return 1;
    }
    bytes->resize(tilelength);
    // A file that ends early need not set errno; clearing it lets the message tell that from a
    // read error.
    errno = 0;
    if (readexactly(pmfd, tileoffset, bytes->data(), bytes->size()) != 0) {
        *why = "cannot read tile data at " + std::to_string(tileoffset) + ": " +
               (errno ? strerror(errno) : "end of file");
        return -1;
    }
    if (pmtheader().tilecompression == PMT_COMPRESSION_GZIP) {
        std::vector<unsigned char> plain;
        // The limit holds for the unpacked size too. Data that does not unpack costs this tile,
        // not the run.
        if (gunzipbytes(bytes->data(), bytes->size(), TILEBYTESLIMIT, &plain, problem) != 0)
            return 1;
        bytes->swap(plain);
    }
    return 0;
}

void leavelevel(int z)
{
    // Works from the next nexttile on; tiles already handed out are not affected. z must be below
    // PLAN_LEVELS.
    leaving[z] = true;
}

uint64_t tilesleftout()
{
    return leftcount;
}

std::string archivename()
{
    return name;
}

std::string archiveattribution()
{
    return attribution;
}

// Can be called with nothing open, as openarchive does. The name and attribution go, so they must
// be asked for earlier; the identity stays.
void closearchive()
{
    if (kind == ARCHIVE_MBTILES)
        mbtclose();
    pmtclose();
    if (pmfd >= 0)
        close(pmfd);
    pmfd = -1;
    kind = 0;
    repeated.clear();
    repeatedgiven.clear();
    name.clear();
    attribution.clear();
}

// A row for a place that an earlier row of this pass already gave: skipped, since the
// survey named it. Rows that are no tile of the web map go on to be reported.
static bool isrepeat()
{
    // The zoom is tested first because the shifts are defined only for a sensible count.
    if (repeated.empty() || mbz < 0 || mbz > 30 || mbx < 0 || mbx >= (1LL << mbz) || mby < 0 ||
        mby >= (1LL << mbz))
        return false;
    // Ids use rows counted from the north: at zoom 3, tile_row 2 is y 5.
    uint64_t id = zxytotileid((int)mbz, (uint32_t)mbx, (uint32_t)((1LL << mbz) - 1 - mby));
    // The binary search needs repeated in ascending order.
    auto at = std::lower_bound(repeated.begin(), repeated.end(), id);
    if (at == repeated.end() || *at != id)
        return false;
    size_t i = (size_t)(at - repeated.begin());
    bool given = repeatedgiven[i];
    repeatedgiven[i] = true;
    return given;
}

// A row of a level left out, inside the region: counted, its bytes never read.
static bool isleftout()
{
    if (mbz < 0 || mbz > 30 || !leaving[mbz] || mbx < 0 || mbx >= (1LL << mbz) || mby < 0 || mby >= (1LL << mbz))
        return false;
    // Adds 0 or 1. Rows outside the region are passed over uncounted, since the import's total
    // leaves them out too.
    leftcount += inregion(walkregion, (int)mbz, (uint32_t)mbx, (uint32_t)((1LL << mbz) - 1 - mby));
    return true;
}

// Runs name up to billions of tiles: the ids outside the region and those of levels left
// out are passed over square by square, never one by one.
static int nextpmtile(int *z, uint32_t *x, uint32_t *y, std::string *why)
{
    for (;;) {
        // A loop, because a run made up of repeats has nothing left once they are taken off.
        while (runleft == 0) {
            uint64_t again;
            int rc = pmtnextrun(&runid, &runleft, &again, &tileoffset, &tilelength, why);
            if (rc < 0)
                *why = "damaged archive: " + *why;
            if (rc != 1)
                return rc;
            runid += again;
            runleft -= again;
        }
        // With ids 100 to 109 left and 104 the first one wanted, runid becomes 104 and runleft 6.
        // If none is wanted, next equals end, runleft is 0 and the next run is fetched.
        uint64_t end = runid + runleft, next = nextwanted(walkregion, leaving, runid, end, &leftcount);
        runleft = end - next;
        runid = next;
        if (runleft > 0)
            break;
    }
    tileidtozxy(runid++, z, x, y); // below the end of the requested levels, so always a valid id
    runleft--;
    return 1;
}

static int openpmtiles(const std::string &path, std::string *why)
{
    // Stays open after success, since readtile and rewindarchive use it.
    pmfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (pmfd < 0 || fstat(pmfd, &st) != 0) {
        *why = strerror(errno);
        return 1;
    }
    pmsize = (uint64_t)st.st_size;
    if (pmtopen(pmfd, pmsize, zfirst, zlast, why) != 0)
        return 1;
    const PmtHeader &h = pmtheader();
    if (h.tiletype == PMT_TYPE_MVT || h.tiletype == 6) {
        *why = "holds vector tiles, which cannot be drawn as a raster map";
        return 1;
    }
    if (h.tiletype > PMT_TYPE_WEBP) {
        *why = "holds tiles of type " + std::to_string(h.tiletype) + " (only PNG, JPEG and WebP)";
        return 1;
    }
    if (h.tilecompression > PMT_COMPRESSION_GZIP) {
        *why = "tile compression " + std::to_string(h.tilecompression) +
               " is not supported (only none and gzip)";
        return 1;
    }
    std::string json;
    if (pmtmetadata(&json, why) != 0) {
        *why = "damaged archive: " + *why;
        return 1;
    }
    // A member that is not there leaves the string empty, and openarchive then falls back to the
    // file name.
    jsonstring(json, "name", &name);
    jsonstring(json, "attribution", &attribution);
    return 0;
}

static int openmbtiles(const std::string &path, std::string *why)
{
    if (mbtopen(path, zfirst, zlast, why) != 0)
        return 1;
    std::string format;
    // A missing metadata table or row is no fault: tiles say what they are.
    if (mbtmetadata("format", &format) && (format == "pbf" || format == "mvt")) {
        *why = "holds vector tiles, which cannot be drawn as a raster map";
        return 1;
    }
    mbtmetadata("name", &name);
    mbtmetadata("attribution", &attribution);
    return 0;
}

// Only what a string member needs: the object's depth, strings with their escapes.
bool jsonstring(const std::string &json, const char *key, std::string *value)
{
    int depth = 0;
    bool wantvalue = false;
    std::string text, lastkey;
    for (size_t i = 0; i < json.size(); i++) {
        char ch = json[i];
        if (ch == '{' || ch == '[') {
            depth++;
            wantvalue = false;
        } else if (ch == '}' || ch == ']') {
            depth--;
        } else if (ch == ':') {
            // Only members of the outermost object count: in {"a":{"name":"x"},"name":"y"} the
            // inner name is at depth 2, so the result is y.
            wantvalue = depth == 1 && lastkey == key;
        } else if (ch == ',') {
            wantvalue = false;
            lastkey.clear();
        } else if (ch == '"') {
            text.clear();
            for (i++; i < json.size() && json[i] != '"'; i++) {
                if (json[i] != '\\') {
                    text += json[i];
                    continue;
                }
                if (++i >= json.size())
                    return false;
                const char *plain = strchr("\"\\/bfnrt", json[i]);
                // The two literals run in parallel: n is at index 5 of the first, and index 5 of
                // the second is a newline.
                if (plain) {
                    text += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
                    continue;
                }
                if (json[i] != 'u' || i + 4 >= json.size())
                    return false;
                unsigned code = (unsigned)strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16);
                // Leaves i on the last hex digit; the loop's own step moves past it.
                i += 4;
                if (code >= 0xD800 && code < 0xDC00 && i + 6 < json.size() && json[i + 1] == '\\' &&
                    json[i + 2] == 'u') {
                    unsigned low = (unsigned)strtoul(json.substr(i + 3, 4).c_str(), nullptr, 16);
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendutf8(&text, code);
            }
            if (wantvalue) {
                *value = text;
                return true;
            }
            if (depth == 1)
                lastkey = text;
        }
    }
    return false;
}

// Writes the code as one to four UTF-8 bytes, high bits first: 0xE9 becomes C3 A9.
static void appendutf8(std::string *s, unsigned code)
{
    if (code < 0x80) {
        *s += (char)code;
    } else if (code < 0x800) {
        *s += (char)(0xC0 | (code >> 6));
        *s += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *s += (char)(0xE0 | (code >> 12));
        *s += (char)(0x80 | ((code >> 6) & 0x3F));
        *s += (char)(0x80 | (code & 0x3F));
    } else {
        *s += (char)(0xF0 | (code >> 18));
        *s += (char)(0x80 | ((code >> 12) & 0x3F));
        *s += (char)(0x80 | ((code >> 6) & 0x3F));
        *s += (char)(0x80 | (code & 0x3F));
    }
}
