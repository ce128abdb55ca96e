// karvo-maptiles: a map archive (MBTiles or PMTiles) to a map folder the launcher runs on:
// the tile tree OUTDIR/Z/X/Y.png in the web-map scheme and one configuration per level.
//
// Tiles are read, decoded and written one at a time (or a few per worker), so a country
// on a small machine takes no more memory than a village.
#include "archive.h"
#include "archivecentre.h"
#include "hash.h"
#include "import.h"
#include "leftover.h"
#include "levelconfig.h"
#include "mapfolder.h"
#include "mapconfigs.h"
#include "numberarg.h"
#include "startposition.h"
#include "tileimage.h"
#include "tilerecord.h"
#include "usage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

struct Options {
    std::string archive, out;
    int zmin = 0, zmax = 30;
    int screenw = 480, screenh = 272;
    int tilesize = 256, jobs = 1;
    bool palette = false, force = false;
    long background = -1; // 0xRRGGBB under transparent pixels; -1 none
    Region region = {true, 0, 0, 0, 0};
    std::string gpsfifo = LevelSettings().gpsfifo;
};

static const char USAGE[] =
    "usage: karvo-maptiles ARCHIVE OUTDIR [--zoom A-B] [--bbox WEST,SOUTH,EAST,NORTH] "
    "[--screen WxH] [--gpsfifo PATH] [--tile-size 256] [--palette] [--background RRGGBB] [--jobs N] [--force]\n";

static const char HELP[] =
    "\n"
    "Writes the tiles of an MBTiles or PMTiles archive (PNG, JPEG or WebP) as the map folder\n"
    "OUTDIR: OUTDIR/Z/X/Y.png and one config-Z.txt per zoom level, for karvo-launch OUTDIR.\n"
    "\n"
    "  --zoom A-B         only the archive's zoom levels A to B (or one level: --zoom A)\n"
    "  --bbox W,S,E,N     only tiles that cover part of this region (degrees, west and south negative)\n"
    "  --screen WxH       the device's screen for the configurations (default 480x272)\n"
    "  --gpsfifo PATH     the GPS FIFO the configurations name (default /tmp/karvo-gps.fifo)\n"
    "  --tile-size N      pixels of the folder's tiles (default 256); larger archive tiles are\n"
    "                     cut into the tiles of the next zoom level (512 into four, ...)\n"
    "  --palette          palette PNGs for tiles of at most 256 colours (smaller, faster to load)\n"
    "  --background RRGGBB  transparent and partly transparent pixels laid over this colour\n"
    "                     (ffffff white), which the viewer otherwise shows over black\n"
    "  --jobs N           decode and write on N threads (default 1)\n"
    "  --force            replace another map that OUTDIR holds\n"
    "\n"
    "A run again into the same folder writes only the tiles that changed. Without\n"
    "OUTDIR/geopos.txt it writes one at the archive's own centre (or the middle of the level\n"
    "the launcher starts on), so that the viewer opens there; one that is there is kept.\n";

static int parseoptions(int argc, char **argv, Options *o);
static int parsezoomrange(const char *text, Options *o);
static int parseregion(const char *text, Region *r, std::string *why);
static int parsecolour(const char *text, long *colour);
static int planlevels(const Options &o, const Survey &s);
static uint64_t recordkey(const Options &o);
static int importtiles(const Options &o, long total, std::string *why);

int main(int argc, char **argv)
{
    Options o;
    int rc = parseoptions(argc, argv, &o);
    if (rc >= 0)
        return rc;

    std::string why;
    int kind = openarchive(o.archive, o.zmin, o.zmax, &why);
    if (kind == 0) {
        fprintf(stderr, "karvo-maptiles: %s: %s\n", o.archive.c_str(), why.c_str());
        return 1;
    }
    double centre[2];
    bool centred = archivecentre(kind, &centre[0], &centre[1]);
    bool clearmap;
    if (checkfolder(o.out, archivename(), archiveidentity(), o.force, &clearmap, &why) != 0) {
        fprintf(stderr, "karvo-maptiles: %s\n", why.c_str());
        return 1;
    }
    // The survey reads the whole index once, runs counted whole: a damaged archive is
    // found, and a level or a total too large is refused, before anything is written.
    Survey survey;
    if (surveyarchive(o.region, &survey, &why) != 0 || rewindarchive(&why) != 0) {
        fprintf(stderr, "karvo-maptiles: %s: %s\n", o.archive.c_str(), why.c_str());
        return 1;
    }
    long total = (long)survey.rows;
    if (total == 0) {
        fprintf(stderr, "karvo-maptiles: %s: no tiles%s\n", o.archive.c_str(),
                o.region.all && o.zmin == 0 && o.zmax == 30 ? "" : " in the zoom levels and region asked for");
        return 1;
    }
    if (survey.duplicates > 0)
        fprintf(stderr, "karvo-maptiles: %s: %llu tiles are in the archive more than once (%s%s): the first of "
                        "each is used\n",
                o.archive.c_str(), (unsigned long long)survey.duplicates, survey.named.c_str(),
                survey.duplicates > 3 ? ", ..." : "");
    int levelstatus = planlevels(o, survey);
    if (levelstatus < 0)
        return 1;
    uint64_t key = recordkey(o);
    loadrecord(clearmap ? std::string() : o.out, key, std::max(survey.archivetiles, survey.rows));
    if (checkcard(o.out, survey, refusedlevels, &why) != 0) {
        fprintf(stderr, "karvo-maptiles: %s\n", why.c_str());
        return 1;
    }
    if (startfolder(o.out, archivename(), archiveattribution(), archiveidentity(), clearmap, &why) != 0) {
        fprintf(stderr, "karvo-maptiles: %s\n", why.c_str());
        return 1;
    }
    importsurvey = survey;
    rc = importtiles(o, total, &why);
    closearchive();
    tilesskipped += (long)survey.duplicates;
    if (rc != 0) {
        fprintf(stderr, "karvo-maptiles: %s%s (%s is incomplete)\n",
                rc == 2 ? (o.archive + ": ").c_str() : "", why.c_str(), o.out.c_str());
        return 1;
    }
    if (fileswritten + filesunchanged == 0) {
        fprintf(stderr, "karvo-maptiles: %s: none of its %ld tiles could be used\n", o.archive.c_str(), total);
        return 1;
    }
    // The archive file may have changed in place since the record was written (another
    // export of the same size, a tile damaged on the disk): what it no longer gives goes.
    long removed = removeleftovers(o.out, o.zmin, o.zmax, o.region, o.tilesize, refusedlevels);
    printf("%ld tiles from %s: %ld files written, %ld unchanged, %ld tiles skipped\n", total,
           o.archive.c_str(), (long)fileswritten, (long)filesunchanged, (long)tilesskipped);
    if (removed > 0)
        printf("%ld files removed: the archive no longer gives their tiles, or gives them damaged\n", removed);
    fflush(stdout);
    // The folder is finished only once the record, every configuration and the note of
    // its archive are on the card; until then it keeps its mark.
    bool writefailed = false;
    if (saverecord(o.out, key) != 0) {
        fprintf(stderr, "karvo-maptiles: cannot write the tile record in %s (%s is incomplete)\n", o.out.c_str(),
                o.out.c_str());
        return 1;
    }
    int configstatus = writemapconfigs(o.out, o.screenw, o.screenh, o.gpsfifo, refusedlevels, &writefailed);
    fflush(stdout);
    if (writefailed)
        return 1;
    if (writestartposition(o.out, o.out, centred ? centre : nullptr, &why) == 2)
        fprintf(stderr, "karvo-maptiles: warning: %s: the viewer opens on the top-left tile\n", why.c_str());
    if (finishfolder(o.out, &why) != 0) {
        fprintf(stderr, "karvo-maptiles: %s (%s is incomplete)\n", why.c_str(), o.out.c_str());
        return 1;
    }
    return configstatus != 0 || levelstatus != 0 ? 1 : 0;
}

// -1 to go on, otherwise the exit status: 0 after --help, 2 for arguments that do not fit.
static int parseoptions(int argc, char **argv, Options *o)
{
    if (answerhelp(argc, argv, USAGE, HELP))
        return 0;
    const char *bad = nullptr;
    std::string reason;
    for (int i = 1; i < argc && !bad; i++) {
        std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--palette") {
            o->palette = true;
        } else if (a == "--force") {
            o->force = true;
        } else if (a == "--gpsfifo" && value) {
            o->gpsfifo = argv[++i];
            reason = fifoproblem(o->gpsfifo);
            if (!reason.empty())
                break;
        } else if (a == "--zoom" || a == "--bbox" || a == "--screen" || a == "--tile-size" ||
                   a == "--jobs" || a == "--gpsfifo" || a == "--background") {
            if (!value) {
                bad = argv[i];
                reason = "needs a value";
                break;
            }
            i++;
            std::string why;
            bool ok = a == "--zoom"        ? parsezoomrange(value, o) == 0
                      : a == "--bbox"      ? parseregion(value, &o->region, &why) == 0
                      : a == "--tile-size" ? parsenumberarg(value, 64, TILE_MAXSIDE, &o->tilesize) == 0
                      : a == "--jobs"      ? parsenumberarg(value, 1, 256, &o->jobs) == 0
                      : a == "--background" ? parsecolour(value, &o->background) == 0
                                           : parsesizearg(value, 8192, &o->screenw, &o->screenh) == 0;
            if (!ok) {
                bad = value;
                reason = "is not a valid value for " + a + why;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            bad = argv[i];
            reason = "is no option";
        } else if (o->archive.empty()) {
            o->archive = a;
        } else if (o->out.empty()) {
            o->out = a;
        } else {
            bad = argv[i];
            reason = "is one argument too many";
        }
    }
    if (!bad && (o->archive.empty() || o->out.empty()))
        reason = "needs an archive and an output folder";
    if (!reason.empty()) {
        if (bad)
            fprintf(stderr, "karvo-maptiles: '%s' %s\n", bad, reason.c_str());
        else
            fprintf(stderr, "karvo-maptiles: %s\n", reason.c_str());
        fprintf(stderr, "%s", USAGE);
        return 2;
    }
    return -1;
}

static int parsezoomrange(const char *text, Options *o)
{
    std::string t = text;
    // 12-14 gives first 12 and last 14. Without a dash substr takes the whole text, so 12 stands
    // for 12 to 12; 14-12 passes both number checks and is refused by the order test.
    size_t dash = t.find('-');
    std::string first = t.substr(0, dash), last = dash == std::string::npos ? first : t.substr(dash + 1);
    if (parsenumberarg(first.c_str(), 0, 30, &o->zmin) != 0 || parsenumberarg(last.c_str(), 0, 30, &o->zmax) != 0)
        return 1;
    return o->zmin <= o->zmax ? 0 : 1;
}

// 0 when text is a region WEST,SOUTH,EAST,NORTH, which goes into r. Four numbers that make
// no region get why, to follow "is not a valid value for --bbox".
static int parseregion(const char *text, Region *r, std::string *why)
{
    double v[4];
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        char *end;
        v[i] = strtod(p, &end);
        if (end == p || !std::isfinite(v[i]) || *end != (i < 3 ? ',' : '\0'))
            return 1;
        p = end + 1;
    }
    *r = Region{false, v[0], v[1], v[2], v[3]};
    char reason[256] = "";
    if (v[0] < -180 || v[2] > 180 || v[1] < -90 || v[3] > 90)
        snprintf(reason, sizeof reason, ": longitudes lie from -180 to 180 and latitudes from -90 to 90");
    // West above east would be a region across the 180th meridian, which no map folder
    // can hold as one grid.
    else if (v[0] >= v[2])
        snprintf(reason, sizeof reason,
                 ": its west edge %g is not west of its east edge %g (the western longitude comes first; a "
                 "region across the 180th meridian cannot be one map)",
                 v[0], v[2]);
    else if (v[1] >= v[3])
        snprintf(reason, sizeof reason, ": its south edge %g is not south of its north edge %g", v[1], v[3]);
    *why = reason;
    return *reason ? 1 : 0;
}

// A colour as six hexadecimal digits RRGGBB (no "#": the shell would take a word starting
// with one for a comment).
static int parsecolour(const char *text, long *colour)
{
    long v = 0;
    int n = 0;
    for (; isxdigit((unsigned char)text[n]); n++)
        v = v * 16 + (isdigit((unsigned char)text[n]) ? text[n] - '0' : (tolower((unsigned char)text[n]) - 'a' + 10));
    if (n != 6 || text[n] != '\0')
        return 1;
    *colour = v;
    return 0;
}

// Refuses the levels whose grid the viewer's table cannot hold, each with one line, before
// any tile is written: 0, 1 when a level was refused, -1 when every level was.
static int planlevels(const Options &o, const Survey &s)
{
    int status = 0, left = 0;
    for (int z = 0; z < PLAN_LEVELS; z++) {
        const LevelSurvey &l = s.level[z];
        if (l.tiles == 0)
            continue;
        const char *problems =
            gridproblem(l.xmax - l.xmin + 1ull, l.ymax - l.ymin + 1ull, o.tilesize, o.screenw, o.screenh);
        if (problems) {
            reportgrid(z, problems);
            refusedlevels[z] = true;
            status = 1;
        } else {
            left++;
        }
    }
    return left == 0 ? -1 : status;
}

// What the record of unchanged tiles must have been written under: the archive file, the
// tile size, the palette option, what the encoder makes and the background (which leaves
// the key of a run without one as it always was).
static uint64_t recordkey(const Options &o)
{
    ArchiveIdentity id = archiveidentity();
    uint64_t fields[] = {1, id.size, id.hash, (uint64_t)o.tilesize, o.palette ? 1u : 0u, encoderprint(o.palette)};
    uint64_t key = hashbytes(fields, sizeof fields);
    return o.background < 0 ? key : hashbytes(&o.background, sizeof o.background, key);
}

// 0 when every tile is handled; 1 when a file cannot be written, 2 when the archive fails.
static int importtiles(const Options &o, long total, std::string *why)
{
    importfolder = o.out;
    importtilesize = o.tilesize;
    importpalette = o.palette;
    importbackground = o.background;
    importregion = o.region;
    importscreenw = o.screenw;
    importscreenh = o.screenh;
    tilesdone += (long)importsurvey.duplicates; // never given by the walk
    startimport(o.jobs);
    // A level refused before the walk, or one whose first tile goes to no level, gives
    // nothing more: the walk leaves the rest of it out, however many tiles it names.
    bool refused[PLAN_LEVELS], seen[PLAN_LEVELS] = {};
    std::copy(refusedlevels, refusedlevels + PLAN_LEVELS, refused);
    int z, rc = 0;
    uint32_t x, y;
    std::string problem;
    while (!importfailed() && (rc = nexttile(&z, &x, &y, &problem, why)) == 1) {
        if (!problem.empty()) {
            reportskip(problem);
            continue;
        }
        if (!inregion(o.region, z, x, y))
            continue;
        bool first = !seen[z];
        seen[z] = true;
        std::vector<unsigned char> bytes;
        int got = readtile(&bytes, &problem, why);
        if (got < 0) {
            rc = -1;
            break;
        }
        if (got > 0) {
            reporttile(z, x, y, problem);
            tilesskipped++;
            tilesdone++;
        } else {
            queuetile(z, x, y, std::move(bytes));
        }
        if (first && (refused[z] || droppedlevels[z]))
            leavelevel(z);
        showprogress(total, false);
    }
    tilesskipped += (long)tilesleftout();
    tilesdone += (long)tilesleftout();
    std::string failure;
    int failed = finishimport(&failure);
    showprogress(total, true);
    if (rc < 0)
        return 2;
    if (failed) {
        *why = failure;
        return 1;
    }
    return 0;
}
