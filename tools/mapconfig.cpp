// karvo-mapconfig: one configuration file per zoom level for a tile tree in the standard
// web-map scheme (TREE/Z/X/Y.png, y counted from the north, spherical Web Mercator).
//
// The viewer's calibration is linear in both axes. Web Mercator is linear in longitude,
// so any two columns are exact; latitude is not, so the two calibration rows are chosen
// to make the largest error over the map as small as possible (minimax), measured as the
// row the viewer computes for the true latitude of a row, minus that row.
#include "config/geometry.h"
#include "config/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

struct Level {
    int zoom;
    int xmin, xmax, ymin, ymax; // tile numbers, inclusive
    int tiles;                  // files present inside the grid
    int tilew, tileh;           // pixels, from the PNG headers
};

struct Calibration {
    int x1, x2, y1, y2;
    double lat1, lat2, long1, long2; // as written to the file
    double error;                    // largest error in pixels over the map, both axes
    bool signedlat, signedlon;       // the map spans the equator or the meridian
};

struct Options {
    std::string tree, out, gpsfifo = "/tmp/karvo-gps.fifo";
    int screenw = 480, screenh = 272;
    std::vector<int> zooms;
};

// Every key the reader looks up, in its order.
static const char *const READERKEYS[] = {
    "xtiles",   "ytiles",    "xtilesize", "ytilesize",     "scrollstep",    "screenwidth",
    "screenheight", "xvpsize", "yvpsize", "cachemaxtiles", "debug",         "toplefttile_x",
    "toplefttile_y", "zoomlevel", "xvpstart", "yvpstart",  "showsz",        "screenrecord",
    "killquelt", "cali_lat1", "cali_lat2", "cali_long1",   "cali_long2",    "cali_x1",
    "cali_x2",  "cali_y1",   "cali_y2",   "mapname",       "gpsfifo"};

static int parseoptions(int argc, char **argv, Options *o);
static int parsenumber(const char *text, int lo, int hi, int *value);
static bool isnumbername(const char *name, const char *suffix, int *value);
static int scanlevel(const std::string &tree, int zoom, Level *l, std::string *why);
static int readpngsize(const std::string &path, int *w, int *h);
static const char *viewerproblems(const Options &o, const Level &l);
static Calibration calibrate(const Level &l);
static double mercatorlat(double worldy, double worldsize);
static double roundtrip(double degrees);
static double rowerror(const std::vector<double> &deg, int a, int b);
static std::string mapnamefor(const std::string &tree);
static std::string configtext(const Options &o, const Level &l, const Calibration &c);
static const char *findkeyclash(const std::string &text);

int main(int argc, char **argv)
{
    Options o;
    if (parseoptions(argc, argv, &o) != 0)
        return 2;

    std::vector<int> zooms = o.zooms;
    if (zooms.empty()) {
        DIR *d = opendir(o.tree.c_str());
        if (!d) {
            fprintf(stderr, "karvo-mapconfig: cannot read %s: %s\n", o.tree.c_str(), strerror(errno));
            return 1;
        }
        while (struct dirent *e = readdir(d)) {
            int z;
            if (isnumbername(e->d_name, "", &z) && z <= 30)
                zooms.push_back(z);
        }
        closedir(d);
        std::sort(zooms.begin(), zooms.end());
    }

    int written = 0, failed = 0;
    for (int z : zooms) {
        Level l;
        std::string why;
        if (scanlevel(o.tree, z, &l, &why) != 0) {
            // Without --zoom a numbered folder without tiles is just not a level.
            if (!o.zooms.empty() || why.find("no tiles") == std::string::npos) {
                fprintf(stderr, "karvo-mapconfig: zoom %d: %s\n", z, why.c_str());
                failed++;
            }
            continue;
        }
        if (const char *problems = viewerproblems(o, l)) {
            fprintf(stderr, "karvo-mapconfig: zoom %d: the viewer cannot show this grid:%s\n", z,
                    problems);
            failed++;
            continue;
        }
        Calibration c = calibrate(l);
        std::string text = configtext(o, l, c);
        if (const char *key = findkeyclash(text)) {
            fprintf(stderr, "karvo-mapconfig: zoom %d: the reader would take key %s from the wrong line\n",
                    z, key);
            failed++;
            continue;
        }
        char name[32];
        snprintf(name, sizeof name, "config-%d.txt", z);
        std::string path = o.out + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f)
            ok = (fclose(f) == 0) && ok;
        if (!ok) {
            fprintf(stderr, "karvo-mapconfig: cannot write %s: %s\n", path.c_str(), strerror(errno));
            failed++;
            continue;
        }
        int xtiles = l.xmax - l.xmin + 1, ytiles = l.ymax - l.ymin + 1;
        printf("%s: %dx%d tiles from %d/%d, %dx%d pixels each", name, xtiles, ytiles, l.xmin, l.ymin,
               l.tilew, l.tileh);
        if (l.tiles < xtiles * ytiles)
            printf(", %d missing", xtiles * ytiles - l.tiles);
        printf(", largest error %.2f px", c.error);
        if (c.signedlat || c.signedlon)
            printf(" (spans the %s: signed degrees, GPS centring cannot work there)",
                   c.signedlat && c.signedlon ? "equator and the prime meridian"
                   : c.signedlat              ? "equator"
                                              : "prime meridian");
        printf("\n");
        written++;
    }
    if (written == 0 && failed == 0) {
        fprintf(stderr, "karvo-mapconfig: no tiles under %s (expected Z/X/Y.png)\n", o.tree.c_str());
        return 1;
    }
    return failed ? 1 : 0;
}

static int parseoptions(int argc, char **argv, Options *o)
{
    const char *usage = "usage: karvo-mapconfig TREE [--screen WIDTHxHEIGHT] [--zoom Z...] "
                        "[--gpsfifo PATH] [--out DIR]\n";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--screen" && i + 1 < argc) {
            const char *s = argv[++i];
            const char *x = strchr(s, 'x');
            std::string w = x ? std::string(s, x) : "";
            if (!x || parsenumber(w.c_str(), 1, 8192, &o->screenw) != 0 ||
                parsenumber(x + 1, 1, 8192, &o->screenh) != 0) {
                fprintf(stderr, "karvo-mapconfig: bad screen size '%s' (WIDTHxHEIGHT)\n", s);
                return 1;
            }
        } else if (a == "--zoom" && i + 1 < argc) {
            // One or more levels: --zoom 12 13 14.
            int z;
            while (i + 1 < argc && argv[i + 1][0] != '-') {
                if (parsenumber(argv[++i], 0, 30, &z) != 0) {
                    fprintf(stderr, "karvo-mapconfig: bad zoom level '%s' (0 to 30)\n", argv[i]);
                    return 1;
                }
                o->zooms.push_back(z);
            }
            if (o->zooms.empty()) {
                fprintf(stderr, "%s", usage);
                return 1;
            }
        } else if (a == "--gpsfifo" && i + 1 < argc) {
            o->gpsfifo = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            o->out = argv[++i];
        } else if (a.size() > 0 && a[0] != '-' && o->tree.empty()) {
            o->tree = a;
        } else {
            fprintf(stderr, "%s", usage);
            return 1;
        }
    }
    if (o->tree.empty()) {
        fprintf(stderr, "%s", usage);
        return 1;
    }
    // The reader removes blanks and lower-cases every line before it copies a value, so
    // such a path would arrive changed.
    for (char ch : o->gpsfifo)
        if (isupper((unsigned char)ch) || isspace((unsigned char)ch)) {
            fprintf(stderr, "karvo-mapconfig: FIFO path '%s' has capitals or blanks, which the "
                            "viewer cannot read back\n", o->gpsfifo.c_str());
            return 1;
        }
    if (o->gpsfifo.empty() || o->gpsfifo.size() > 200) {
        fprintf(stderr, "karvo-mapconfig: FIFO path must have 1 to 200 characters\n");
        return 1;
    }
    if (o->out.empty())
        o->out = o->tree;
    return 0;
}

static int parsenumber(const char *text, int lo, int hi, int *value)
{
    if (*text < '0' || *text > '9')
        return 1;
    errno = 0;
    char *end;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return 1;
    *value = (int)v;
    return 0;
}

// "123" (suffix "") or "123.png" (suffix ".png"): digits only, no sign, no blanks.
static bool isnumbername(const char *name, const char *suffix, int *value)
{
    size_t n = strlen(name), s = strlen(suffix);
    if (n <= s || n - s > 9 || strcmp(name + n - s, suffix) != 0)
        return false;
    int v = 0;
    for (size_t i = 0; i < n - s; i++) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        v = v * 10 + (name[i] - '0');
    }
    *value = v;
    return true;
}

static int scanlevel(const std::string &tree, int zoom, Level *l, std::string *why)
{
    *l = Level{zoom, 0, -1, 0, -1, 0, 0, 0};
    std::string zdir = tree + "/" + std::to_string(zoom);
    DIR *d = opendir(zdir.c_str());
    if (!d) {
        *why = "no tiles (" + zdir + ": " + strerror(errno) + ")";
        return 1;
    }
    long side = 1L << zoom;
    while (struct dirent *e = readdir(d)) {
        int x;
        if (!isnumbername(e->d_name, "", &x) || x >= side)
            continue;
        std::string xdir = zdir + "/" + e->d_name;
        DIR *dx = opendir(xdir.c_str());
        if (!dx)
            continue;
        while (struct dirent *f = readdir(dx)) {
            int y, w, h;
            if (!isnumbername(f->d_name, ".png", &y) || y >= side)
                continue;
            std::string path = xdir + "/" + f->d_name;
            if (readpngsize(path, &w, &h) != 0) {
                *why = path + " is not a PNG file";
                closedir(dx);
                closedir(d);
                return 1;
            }
            if (l->tiles == 0) {
                *l = Level{zoom, x, x, y, y, 0, w, h};
            } else if (w != l->tilew || h != l->tileh) {
                *why = path + " is " + std::to_string(w) + "x" + std::to_string(h) +
                       ", other tiles are " + std::to_string(l->tilew) + "x" + std::to_string(l->tileh);
                closedir(dx);
                closedir(d);
                return 1;
            }
            l->xmin = std::min(l->xmin, x);
            l->xmax = std::max(l->xmax, x);
            l->ymin = std::min(l->ymin, y);
            l->ymax = std::max(l->ymax, y);
            l->tiles++;
        }
        closedir(dx);
    }
    closedir(d);
    if (l->tiles == 0) {
        *why = "no tiles in " + zdir;
        return 1;
    }
    return 0;
}

// Width and height from the IHDR chunk, which a PNG file must carry first; decoding
// every tile of a large tree only to learn its size would take minutes.
static int readpngsize(const std::string &path, int *w, int *h)
{
    static const unsigned char magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char b[24];
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 1;
    size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    if (n != sizeof b || memcmp(b, magic, 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0)
        return 1;
    unsigned long uw = ((unsigned long)b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
    unsigned long uh = ((unsigned long)b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
    if (uw < 1 || uh < 1 || uw > 4096 || uh > 4096)
        return 1;
    *w = (int)uw;
    *h = (int)uh;
    return 0;
}

// The viewer's own start-up check, so that no file is written that it would refuse
// (a grid too large for its tile table, above all).
static const char *viewerproblems(const Options &o, const Level &l)
{
    xtiles = l.xmax - l.xmin + 1;
    ytiles = l.ymax - l.ymin + 1;
    xtilesize = l.tilew;
    ytilesize = l.tileh;
    ScreenWidth = xvpsize = o.screenw;
    ScreenHeight = yvpsize = o.screenh;
    const char *problems = geometryproblems(-1, -1);
    return *problems ? problems : nullptr;
}

static Calibration calibrate(const Level &l)
{
    Calibration c;
    int mapw = (l.xmax - l.xmin + 1) * l.tilew, maph = (l.ymax - l.ymin + 1) * l.tileh;
    double worldw = std::ldexp((double)l.tilew, l.zoom), worldh = std::ldexp((double)l.tileh, l.zoom);
    double x0 = (double)l.xmin * l.tilew, y0 = (double)l.ymin * l.tileh;

    // The viewer and its GPS source use degrees without hemisphere sign, so a map that
    // lies west of Greenwich or south of the equator is calibrated in magnitudes. A map
    // that spans the meridian or the equator cannot be described that way and keeps
    // signed degrees, which its nonlinear magnitude would only make worse.
    double lonfirst = x0 / worldw * 360.0 - 180.0, lonlast = (x0 + mapw) / worldw * 360.0 - 180.0;
    double lonsign = (lonlast <= 0.0) ? -1.0 : 1.0;
    c.signedlon = lonfirst < 0.0 && lonlast > 0.0;
    std::vector<double> lon(mapw + 1);
    for (int x = 0; x <= mapw; x++)
        lon[x] = lonsign * ((x0 + x) / worldw * 360.0 - 180.0);

    // Longitude is exact anywhere; a quarter in from each side keeps both points on the
    // map the user sees and far enough apart that rounding of the degrees does not matter.
    c.x1 = mapw / 4;
    c.x2 = std::max(3 * mapw / 4, c.x1 + 1);
    c.long1 = roundtrip(lon[c.x1]);
    c.long2 = roundtrip(lon[c.x2]);
    double lonerror = rowerror(lon, c.x1, c.x2);

    // Rows: the latitude of the top edge of every map row (and of the bottom edge of the
    // map), so that the viewer's truncation of a position lands in the pixel it lies in.
    std::vector<double> lat(maph + 1);
    for (int y = 0; y <= maph; y++)
        lat[y] = mercatorlat(y0 + y, worldh);
    c.signedlat = lat[0] > 0.0 && lat[maph] < 0.0;
    if (lat[0] <= 0.0)
        for (double &v : lat)
            v = -v;

    // Coarse search over all pairs on a grid, then a descent that halves its step down to
    // a single row. The error is smooth in both rows, so this finds the integer optimum
    // without trying all pairs of a tall map.
    int a = maph / 4, b = std::max(3 * maph / 4, a + 1);
    if (maph < 2) {
        a = 0;
        b = maph;
    }
    double best = rowerror(lat, a, b);
    int step = std::max(1, maph / 48);
    for (int i = 0; i <= maph; i += step)
        for (int j = i + step; j <= maph; j += step) {
            double e = rowerror(lat, i, j);
            if (e < best) {
                best = e;
                a = i;
                b = j;
            }
        }
    for (int s = step; s >= 1; s /= 2) {
        bool moved = true;
        while (moved) {
            moved = false;
            for (int da = -s; da <= s; da += s)
                for (int db = -s; db <= s; db += s) {
                    int na = a + da, nb = b + db;
                    if (na < 0 || nb > maph || na >= nb || (da == 0 && db == 0))
                        continue;
                    double e = rowerror(lat, na, nb);
                    if (e < best - 1e-12) {
                        best = e;
                        a = na;
                        b = nb;
                        moved = true;
                    }
                }
        }
    }
    c.y1 = a;
    c.y2 = b;
    c.lat1 = roundtrip(lat[a]);
    c.lat2 = roundtrip(lat[b]);
    c.error = std::max(best, lonerror);
    return c;
}

static double mercatorlat(double worldy, double worldsize)
{
    return std::atan(std::sinh(M_PI * (1.0 - 2.0 * worldy / worldsize))) * 180.0 / M_PI;
}

// The degrees as the viewer will read them back from the file.
static double roundtrip(double degrees)
{
    char text[64];
    snprintf(text, sizeof text, "%.9f", degrees);
    return strtod(text, nullptr);
}

// Largest |row the viewer computes for the true degrees of row y − y| over the map, for
// calibration rows a and b; the same for columns.
static double rowerror(const std::vector<double> &deg, int a, int b)
{
    double da = roundtrip(deg[a]), db = roundtrip(deg[b]);
    double slope = (db - da) / (double)(b - a), origin = da - slope * a;
    double worst = 0;
    for (size_t y = 0; y < deg.size(); y++)
        worst = std::max(worst, std::fabs((deg[y] - origin) / slope - (double)y));
    return worst;
}

// The folder name as the reader will store it: lower case, without blanks (it removes
// them anyway) and without the text of the key that follows it in the file.
static std::string mapnamefor(const std::string &tree)
{
    std::string t = tree;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    char resolved[4096];
    if ((t == "." || t == ".." || t.empty()) && realpath(t.empty() ? "." : t.c_str(), resolved))
        t = resolved;
    size_t slash = t.find_last_of('/');
    if (slash != std::string::npos)
        t = t.substr(slash + 1);
    std::string name;
    for (unsigned char ch : t)
        if (ch > ' ' && ch < 127)
            name += (char)tolower(ch);
    for (size_t at; (at = name.find("gpsfifo")) != std::string::npos;)
        name.erase(at, 7);
    if (name.size() > 64)
        name.resize(64);
    return name.empty() ? "map" : name;
}

static std::string configtext(const Options &o, const Level &l, const Calibration &c)
{
    int xtiles = l.xmax - l.xmin + 1, ytiles = l.ymax - l.ymin + 1;
    int xvpstart = std::max(0, xtiles * l.tilew / 2 - o.screenw / 2);
    int yvpstart = std::max(0, ytiles * l.tileh / 2 - o.screenh / 2);
    std::string name = mapnamefor(o.tree);
    char buf[4096];
    // "xtiles" before "xtilesize" and "ytiles" before "ytilesize": the reader takes the
    // first line that contains a key anywhere. mapname and gpsfifo come last because
    // their values are free text. The C locale of a program that never calls setlocale
    // gives the decimal point the reader's strtod expects.
    snprintf(buf, sizeof buf,
             "# %s, zoom %d: written by karvo-mapconfig, largest calibration error %.2f px\n"
             "xtiles=%d\nytiles=%d\nxtilesize=%d\nytilesize=%d\n"
             "scrollstep=20\nscreenwidth=%d\nscreenheight=%d\nxvpsize=0\nyvpsize=0\n"
             "cachemaxtiles=9\ndebug=0\n"
             "toplefttile_x=%d\ntoplefttile_y=%d\nzoomlevel=%d\n"
             "xvpstart=%d\nyvpstart=%d\nshowsz=1\nscreenrecord=0\nkillquelt=0\n"
             "cali_lat1=%.9f\ncali_long1=%.9f\ncali_lat2=%.9f\ncali_long2=%.9f\n"
             "cali_x1=%d\ncali_y1=%d\ncali_x2=%d\ncali_y2=%d\n"
             "mapname=%s\ngpsfifo=%s\n",
             name.c_str(), l.zoom, c.error, xtiles, ytiles, l.tilew, l.tileh, o.screenw, o.screenh,
             l.xmin, l.ymin, l.zoom, xvpstart, yvpstart, c.lat1, c.long1, c.lat2, c.long2, c.x1,
             c.y1, c.x2, c.y2, name.c_str(), o.gpsfifo.c_str());
    return buf;
}

// The first key whose first containing line, as the reader sees lines (comments skipped,
// blanks removed, lower case), is not that key's own line; null when there is none.
static const char *findkeyclash(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line[0] == '#')
            continue;
        std::string seen;
        for (char ch : line)
            if (ch != ' ')
                seen += (char)tolower((unsigned char)ch);
        lines.push_back(seen);
    }
    for (const char *key : READERKEYS) {
        std::string own = std::string(key) + "=";
        const std::string *first = nullptr;
        for (const std::string &line : lines)
            if (line.find(key) != std::string::npos) {
                first = &line;
                break;
            }
        if (!first || first->compare(0, own.size(), own) != 0)
            return key;
    }
    return nullptr;
}
