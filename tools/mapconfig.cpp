// karvo-mapconfig: one configuration file per zoom level for a tile tree in the standard
// web-map scheme (TREE/Z/X/Y.png, y counted from the north, spherical Web Mercator), with
// the two calibration points that keep the viewer's linear model closest to the map.
#include "levelconfig.h"
#include "levels.h"
#include "numberarg.h"
#include "startposition.h"
#include "usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char USAGE[] = "usage: karvo-mapconfig TREE [--screen WIDTHxHEIGHT] [--zoom Z...] "
                            "[--gpsfifo PATH] [--out DIR]\n";
static const char ABOUT[] =
    "Writes DIR/config-Z.txt (DIR defaults to TREE) for every zoom level Z of the web-map\n"
    "tile tree TREE/Z/X/Y.png, or the levels given, for a screen of 480x272 unless given,\n"
    "with the GPS FIFO /tmp/karvo-gps.fifo unless given; prints the calibration's largest\n"
    "error in pixels. Without DIR/geopos.txt it writes one at the middle of the level the\n"
    "launcher starts on, so that the viewer opens there; one that is there is kept.\n";

// Empty strings and an empty list mean "not given": parseoptions replaces an empty out with tree,
// while empty zooms makes listzooms search the tree and lets configurelevel pass over folders
// without tiles.
struct Options {
    std::string tree, out;
    LevelSettings level;
    std::vector<int> zooms;
};

static int parseoptions(int argc, char **argv, Options *o);
static int parseoption(int argc, char **argv, int *i, Options *o);
static int parsescreen(const char *text, Options *o);
static int parsezooms(int argc, char **argv, int *i, Options *o);
static int listzooms(const Options &o, std::vector<int> *zooms);
static int configurelevel(const Options &o, int zoom);

// Exits with 2 for bad arguments and with 1 when a level failed or none was found. A single failed
// level is enough for 1, although the files of the other levels stay written.
int main(int argc, char **argv)
{
    if (answerhelp(argc, argv, USAGE, ABOUT))
        return 0;
    Options o;
    if (parseoptions(argc, argv, &o) != 0)
        return 2;
    std::vector<int> zooms;
    if (listzooms(o, &zooms) != 0)
        return 1;
    int written = 0, failed = 0;
    for (int z : zooms) {
        int r = configurelevel(o, z);
        // A result of 2 counts in neither sum, so a tree whose numbered folders all lack tiles
        // ends with 0 and 0 and gets the message below.
        written += r == 0;
        failed += r == 1;
    }
    if (written == 0 && failed == 0) {
        fprintf(stderr, "karvo-mapconfig: no tiles under %s (expected Z/X/Y.png)\n", o.tree.c_str());
        return 1;
    }
    std::string why;
    // Runs once, after all levels, and only when at least one was written. A result of 2 is just a
    // warning and leaves the exit status alone.
    if (written > 0 && writestartposition(o.out, o.tree, nullptr, &why) == 2) {
        // Standard output may be buffered, so it is flushed to keep the warning after the
        // summaries when both streams go to one place.
        fflush(stdout);
        fprintf(stderr, "karvo-mapconfig: warning: %s: the viewer opens on the top-left tile\n", why.c_str());
    }
    return failed ? 1 : 0;
}

static int parseoptions(int argc, char **argv, Options *o)
{
    // parseoption moves i to the last word it took, so i++ lands on the next option.
    for (int i = 1; i < argc; i++)
        if (parseoption(argc, argv, &i, o) != 0)
            return 1;
    if (o->tree.empty()) {
        fputs(USAGE, stderr);
        return 1;
    }
    // The checks and defaults wait until all the words are read, because the options may come in
    // any order.
    std::string problem = fifoproblem(o->level.gpsfifo);
    if (!problem.empty()) {
        fprintf(stderr, "karvo-mapconfig: %s\n", problem.c_str());
        return 1;
    }
    if (o->out.empty())
        o->out = o->tree;
    o->level.mapname = mapnamefor(o->tree);
    return 0;
}

// The option at argv[*i] with its values; *i ends on the last one taken.
static int parseoption(int argc, char **argv, int *i, Options *o)
{
    std::string a = argv[*i];
    // An option that ends the command line without its value matches none of the cases below and
    // gets the usage text.
    bool valued = *i + 1 < argc;
    if (a == "--screen" && valued)
        return parsescreen(argv[++*i], o);
    if (a == "--zoom" && valued)
        return parsezooms(argc, argv, i, o);
    if (a == "--gpsfifo" && valued) {
        o->level.gpsfifo = argv[++*i];
        return 0;
    }
    if (a == "--out" && valued) {
        o->out = argv[++*i];
        return 0;
    }
    // Only the first plain word becomes the tree; a second one falls through to the usage text.
    if (a.size() > 0 && a[0] != '-' && o->tree.empty()) {
        o->tree = a;
        return 0;
    }
    fputs(USAGE, stderr);
    return 1;
}

static int parsescreen(const char *text, Options *o)
{
    if (parsesizearg(text, 8192, &o->level.screenw, &o->level.screenh) != 0) {
        fprintf(stderr, "karvo-mapconfig: bad screen size '%s' (WIDTHxHEIGHT)\n", text);
        return 1;
    }
    return 0;
}

// One or more levels: --zoom 12 13 14.
static int parsezooms(int argc, char **argv, int *i, Options *o)
{
    int z;
    // The list runs to the next word starting with '-', so a TREE placed right after the levels
    // would be taken for one: "--zoom 12 maps" is refused at "maps".
    while (*i + 1 < argc && argv[*i + 1][0] != '-') {
        if (parsenumberarg(argv[++*i], 0, 30, &z) != 0) {
            fprintf(stderr, "karvo-mapconfig: bad zoom level '%s' (0 to 30)\n", argv[*i]);
            return 1;
        }
        // Levels add up over repeated options: "--zoom 12 --zoom 14" gives both.
        o->zooms.push_back(z);
    }
    if (o->zooms.empty()) {
        fputs(USAGE, stderr);
        return 1;
    }
    return 0;
}

// The levels asked for, or every number-named folder of the tree up to zoom 30.
static int listzooms(const Options &o, std::vector<int> *zooms)
{
    if (!o.zooms.empty()) {
        *zooms = o.zooms;
        return 0;
    }
    std::vector<int> all;
    if (listnumbered(o.tree, "", &all) != 0) {
        fprintf(stderr, "karvo-mapconfig: cannot read %s: %s\n", o.tree.c_str(), strerror(errno));
        return 1;
    }
    // Larger numbers are dropped silently here, while --zoom 31 is an error. parsezoom in levels.h
    // has the same limit, so listlevels would not find a config-31.txt.
    for (int z : all)
        if (z <= 30)
            zooms->push_back(z);
    return 0;
}

// Returns 0 when the level's file is written, 1 when it failed, 2 when a numbered folder
// without tiles is just not a level (without --zoom).
static int configurelevel(const Options &o, int zoom)
{
    Level l;
    std::string why;
    if (scanlevel(o.tree, zoom, &l, &why) != 0) {
        // This depends on the wording of scanlevel's message: if "no tiles" changed there, such
        // folders would count as failures. A level named with --zoom has to have tiles.
        if (o.zooms.empty() && why.find("no tiles") != std::string::npos)
            return 2;
        fprintf(stderr, "karvo-mapconfig: zoom %d: %s\n", zoom, why.c_str());
        return 1;
    }
    Calibration c;
    int r = writelevelconfig(o.out, l, o.level, &c, &why);
    if (r == 1)
        fprintf(stderr, "karvo-mapconfig: zoom %d: %s\n", zoom, why.c_str());
    if (r == 2)
        fprintf(stderr, "karvo-mapconfig: %s\n", why.c_str());
    // Both kinds of write failure become 1, since a 2 returned from here would tell main that the
    // folder is not a level and the failure would go uncounted.
    if (r != 0)
        return 1;
    printf("%s\n", levelsummary(l, c).c_str());
    std::string warning = gpswarning(l);
    if (!warning.empty()) {
        fflush(stdout);
        fprintf(stderr, "karvo-mapconfig: warning: %s\n", warning.c_str());
    }
    return 0;
}
