#include "levelconfig.h"

#include "levels.h"
#include "mercator.h"
#include "textfile.h"

#include "config/configkeys.h"
#include "config/geometry.h"
#include "map/tilecache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int scancolumn(const std::string &xdir, int zoom, int x, Level *l, std::string *why);
static void calibratecolumns(const Level &l, Calibration *c);
static void calibraterows(const Level &l, Calibration *c);
static double searchrows(const std::vector<double> &lat, int *a, int *b);
static double roundtrip(double degrees);
static double rowerror(const std::vector<double> &deg, int a, int b);
static void putline(std::string *text, const char *key, ConfigType type, const char *value);
static void putint(std::string *text, const char *key, int value);
static void putdouble(std::string *text, const char *key, double value);
static void puttext(std::string *text, const char *key, const std::string &value);

int scanlevel(const std::string &tree, int zoom, Level *l, std::string *why)
{
    *l = Level{zoom, 0, -1, 0, -1, 0, 0, 0};
    std::string zdir = tree + "/" + std::to_string(zoom);
    std::vector<int> columns;
    if (listnumbered(zdir, "", &columns) != 0) {
        *why = "no tiles (" + zdir + ": " + strerror(errno) + ")";
        return 1;
    }
    long side = 1L << zoom;
    for (int x : columns)
        if (x < side && scancolumn(zdir + "/" + std::to_string(x), zoom, x, l, why) != 0)
            return 1;
    if (l->tiles == 0) {
        *why = "no tiles in " + zdir;
        return 1;
    }
    return 0;
}

static int scancolumn(const std::string &xdir, int zoom, int x, Level *l, std::string *why)
{
    std::vector<int> rows;
    if (listnumbered(xdir, ".png", &rows) != 0)
        return 0;
    long side = 1L << zoom;
    for (int y : rows) {
        if (y >= side)
            continue;
        std::string path = xdir + "/" + std::to_string(y) + ".png";
        int w, h;
        if (readpngsize(path, &w, &h) != 0) {
            *why = path + " is not a PNG file";
            return 1;
        }
        if (l->tiles == 0) {
            *l = Level{zoom, x, x, y, y, 0, w, h};
        } else if (w != l->tilew || h != l->tileh) {
            *why = path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", other tiles are " +
                   std::to_string(l->tilew) + "x" + std::to_string(l->tileh);
            return 1;
        }
        l->xmin = std::min(l->xmin, x);
        l->xmax = std::max(l->xmax, x);
        l->ymin = std::min(l->ymin, y);
        l->ymax = std::max(l->ymax, y);
        l->tiles++;
    }
    return 0;
}

// Width and height from the IHDR chunk, which a PNG file must carry first; decoding
// every tile of a large tree only to learn its size would take minutes.
int readpngsize(const std::string &path, int *w, int *h)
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

// The viewer's own check, so that no file is written that it would refuse (a grid too
// large for its tile table, above all).
const char *levelproblems(const Level &l, int screenw, int screenh)
{
    Geometry g{l.xmax - l.xmin + 1, l.ymax - l.ymin + 1, l.tilew, l.tileh, screenw, screenh,
               screenw, screenh, TILETABLE_SIZE, -1, -1};
    const char *problems = geometryproblems(g);
    return *problems ? problems : nullptr;
}

Calibration calibrate(const Level &l)
{
    Calibration c;
    calibratecolumns(l, &c);
    double lonerror = c.error;
    calibraterows(l, &c);
    c.error = std::max(c.error, lonerror);
    return c;
}

// The viewer and its GPS source use degrees without hemisphere sign, so a map that lies
// west of Greenwich or south of the equator is calibrated in magnitudes. A map that spans
// the meridian or the equator cannot be described that way and keeps signed degrees,
// which its nonlinear magnitude would only make worse.
static void calibratecolumns(const Level &l, Calibration *c)
{
    int mapw = (l.xmax - l.xmin + 1) * l.tilew;
    double worldw = std::ldexp((double)l.tilew, l.zoom);
    double x0 = (double)l.xmin * l.tilew;
    double lonfirst = mercatorlon(x0, worldw), lonlast = mercatorlon(x0 + mapw, worldw);
    double lonsign = (lonlast <= 0.0) ? -1.0 : 1.0;
    c->signedlon = lonfirst < 0.0 && lonlast > 0.0;
    std::vector<double> lon(mapw + 1);
    for (int x = 0; x <= mapw; x++)
        lon[x] = lonsign * mercatorlon(x0 + x, worldw);

    // Longitude is exact anywhere; a quarter in from each side keeps both points on the
    // map the user sees and far enough apart that rounding of the degrees does not matter.
    c->x1 = mapw / 4;
    c->x2 = std::max(3 * mapw / 4, c->x1 + 1);
    c->long1 = roundtrip(lon[c->x1]);
    c->long2 = roundtrip(lon[c->x2]);
    c->error = rowerror(lon, c->x1, c->x2);
}

// Rows: the latitude of the top edge of every map row (and of the bottom edge of the map),
// so that the viewer's truncation of a position lands in the pixel it lies in.
static void calibraterows(const Level &l, Calibration *c)
{
    int maph = (l.ymax - l.ymin + 1) * l.tileh;
    double worldh = std::ldexp((double)l.tileh, l.zoom);
    double y0 = (double)l.ymin * l.tileh;
    std::vector<double> lat(maph + 1);
    for (int y = 0; y <= maph; y++)
        lat[y] = mercatorlat(y0 + y, worldh);
    c->signedlat = lat[0] > 0.0 && lat[maph] < 0.0;
    if (lat[0] <= 0.0)
        for (double &v : lat)
            v = -v;
    int a, b;
    c->error = searchrows(lat, &a, &b);
    c->y1 = a;
    c->y2 = b;
    c->lat1 = roundtrip(lat[a]);
    c->lat2 = roundtrip(lat[b]);
}

// Coarse search over all pairs on a grid, then a descent that halves its step down to a
// single row. The error is smooth in both rows, so this finds the integer optimum without
// trying all pairs of a tall map. Returns the error of the rows found.
static double searchrows(const std::vector<double> &lat, int *rowa, int *rowb)
{
    int maph = (int)lat.size() - 1;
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
    *rowa = a;
    *rowb = b;
    return best;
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

// Lower case and without blanks, as the reader would store it anyway, and without the
// text of the key that follows it in the file.
std::string mapnamefor(const std::string &tree)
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

std::string fifoproblem(const std::string &path)
{
    if (!readerkeeps(path.c_str()))
        return "FIFO path '" + path + "' has capitals or blanks, which the viewer cannot read back";
    if (path.empty() || path.size() > 200)
        return "FIFO path must have 1 to 200 characters";
    return "";
}

// "xtiles" before "xtilesize" and "ytiles" before "ytilesize": the reader takes the first
// line that contains a key anywhere. mapname and gpsfifo come last because their values
// are free text. The C locale of a program that never calls setlocale gives the decimal
// point the reader's strtod expects.
std::string levelconfigtext(const Level &l, const Calibration &c, const LevelSettings &s)
{
    int columns = l.xmax - l.xmin + 1, rows = l.ymax - l.ymin + 1;
    char head[512];
    snprintf(head, sizeof head, "# %s, zoom %d: written by %s, largest calibration error %.2f px\n",
             s.mapname.c_str(), l.zoom, s.writer.c_str(), c.error);
    std::string text = head;
    putint(&text, "xtiles", columns);
    putint(&text, "ytiles", rows);
    putint(&text, "xtilesize", l.tilew);
    putint(&text, "ytilesize", l.tileh);
    putint(&text, "scrollstep", 20);
    putint(&text, "screenwidth", s.screenw);
    putint(&text, "screenheight", s.screenh);
    putint(&text, "xvpsize", 0);
    putint(&text, "yvpsize", 0);
    putint(&text, "cachemaxtiles", 9);
    putint(&text, "debug", 0);
    putint(&text, "toplefttile_x", l.xmin);
    putint(&text, "toplefttile_y", l.ymin);
    putint(&text, "zoomlevel", l.zoom);
    putint(&text, "xvpstart", std::max(0, columns * l.tilew / 2 - s.screenw / 2));
    putint(&text, "yvpstart", std::max(0, rows * l.tileh / 2 - s.screenh / 2));
    putint(&text, "showsz", 1);
    putint(&text, "screenrecord", 0);
    putint(&text, "killquelt", 0);
    putdouble(&text, "cali_lat1", c.lat1);
    putdouble(&text, "cali_long1", c.long1);
    putdouble(&text, "cali_lat2", c.lat2);
    putdouble(&text, "cali_long2", c.long2);
    putint(&text, "cali_x1", c.x1);
    putint(&text, "cali_y1", c.y1);
    putint(&text, "cali_x2", c.x2);
    putint(&text, "cali_y2", c.y2);
    puttext(&text, "mapname", s.mapname);
    puttext(&text, "gpsfifo", s.gpsfifo);
    return text;
}

// A key the table does not hold, or one written with the wrong type, gives no line; the
// clash check then names it as missing.
static void putline(std::string *text, const char *key, ConfigType type, const char *value)
{
    const ConfigKey *k = findconfigkey(key);
    if (k && k->type == type)
        *text += std::string(key) + "=" + value + "\n";
}

static void putint(std::string *text, const char *key, int value)
{
    putline(text, key, CONFIG_INT, std::to_string(value).c_str());
}

static void putdouble(std::string *text, const char *key, double value)
{
    char digits[64];
    snprintf(digits, sizeof digits, "%.9f", value);
    putline(text, key, CONFIG_DOUBLE, digits);
}

static void puttext(std::string *text, const char *key, const std::string &value)
{
    putline(text, key, CONFIG_TEXT, value.c_str());
}

const char *findkeyclash(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (readerline(&line[0]))
            lines.push_back(line.c_str());
    }
    for (const ConfigKey &k : configkeys) {
        std::string own = std::string(k.name) + "=";
        const std::string *first = nullptr;
        for (const std::string &line : lines)
            if (line.find(k.name) != std::string::npos) {
                first = &line;
                break;
            }
        if (!first || first->compare(0, own.size(), own) != 0)
            return k.name;
    }
    return nullptr;
}

int writelevelconfig(const std::string &outdir, const Level &l, const LevelSettings &s,
                     Calibration *c, std::string *why)
{
    if (const char *problems = levelproblems(l, s.screenw, s.screenh)) {
        *why = std::string("the viewer cannot show this grid:") + problems;
        return 1;
    }
    *c = calibrate(l);
    std::string text = levelconfigtext(l, *c, s);
    if (const char *key = findkeyclash(text)) {
        *why = std::string("the reader would take key ") + key + " from the wrong line";
        return 1;
    }
    std::string path = outdir + "/config-" + std::to_string(l.zoom) + ".txt";
    return replacetextfile(path, text, why) == 0 ? 0 : 2;
}

// The viewer reads degrees without sign and refuses a position within 0.05 degrees of
// the equator or the prime meridian (its test for a zero value): across either line its
// two-point model folds, and near it the GPS position is thrown away.
static const double GPS_ZERO_DEGREES = 0.05;

// What the span from low to high has of zero: "spans", "comes within 0.05 degrees of" or "".
static std::string nearzero(double low, double high)
{
    if (low < 0.0 && high > 0.0)
        return "spans";
    if (low <= GPS_ZERO_DEGREES && high >= -GPS_ZERO_DEGREES)
        return "comes within 0.05 degrees of";
    return "";
}

// What the map has of the equator and the prime meridian ("spans the equator and comes
// within 0.05 degrees of the prime meridian"), "" when neither: the warning and the
// summary say it in the same words.
static std::string nearzerolines(const Level &l)
{
    double world = std::ldexp(1.0, l.zoom);
    std::string lat = nearzero(mercatorlat(l.ymax + 1, world), mercatorlat(l.ymin, world));
    std::string lon = nearzero(mercatorlon(l.xmin, world), mercatorlon(l.xmax + 1, world));
    if (lat.empty() && lon.empty())
        return "";
    if (lat == lon)
        return lat + " the equator and the prime meridian";
    if (lon.empty())
        return lat + " the equator";
    if (lat.empty())
        return lon + " the prime meridian";
    return lat + " the equator and " + lon + " the prime meridian";
}

std::string gpswarning(const Level &l)
{
    std::string what = nearzerolines(l);
    if (what.empty())
        return "";
    return "config-" + std::to_string(l.zoom) + ".txt: GPS-Pos cannot centre there: the map " + what;
}

std::string levelsummary(const Level &l, const Calibration &c)
{
    int columns = l.xmax - l.xmin + 1, rows = l.ymax - l.ymin + 1;
    char line[512];
    int n = snprintf(line, sizeof line, "config-%d.txt: %dx%d tiles from %d/%d, %dx%d pixels each", l.zoom,
                     columns, rows, l.xmin, l.ymin, l.tilew, l.tileh);
    std::string text(line, (size_t)n);
    if (l.tiles < columns * rows)
        text += ", " + std::to_string(columns * rows - l.tiles) + " missing";
    snprintf(line, sizeof line, ", largest error %.2f px", c.error);
    text += line;
    // Signed degrees only where the map spans a line; then the map also has a warning, and
    // both name the lines alike.
    if (c.signedlat || c.signedlon)
        text += " (" + nearzerolines(l) + ": signed degrees, GPS centring cannot work there)";
    return text;
}
