// karvo-demo-map: draws the demo map as a tile tree OUTDIR/Z/X/Y.png, with an NMEA log of
// a walk across it, a saved position and the example device scripts.
//
// The tiles sit where the real web-map tiles of a lake shore south of Munich are, so
// their numbers and the calibration computed from them are those of a real map; what is
// drawn on them is invented. Every feature is defined in latitude and longitude and
// projected per zoom level, so roads, shores and labels line up across the levels.
#include "window/pngwrite.h"
#include "mercator.h"
#include "rmcsentence.h"
#include "selfpath.h"
#include "textfile.h"
#include "usage.h"

#include <gd.h>
#include <gdfontl.h>
#include <gdfonts.h>
#include <gdfontg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct Geo {
    double lat, lon;
};

struct Pixel {
    int x, y;
};

// The area of the map: the centre of the coarsest level's grid.
static const double CENTRELAT = 47.93, CENTRELON = 11.30;
static const int COARSEST = 12, FINEST = 14;
static const int COARSECOLUMNS = 3, COARSEROWS = 2;
static const int TILESIZE = 256;

static const char USAGE[] = "usage: karvo-demo-map OUTDIR\n";
static const char ABOUT[] = "Draws the demo map into OUTDIR: tiles Z/X/Y.png on three zoom levels, a walk\n"
                            "as the NMEA log track.nmea, geopos.txt and the example device scripts.\n";

// Colours as 0xRRGGBB; palette tiles allocate them in this order.
enum {
    LAND, WATER, FOREST, TOWN, TOWNEDGE, MAINROAD, MAINEDGE, MINORROAD, MINOREDGE, PATH, RAIL,
    GRID, TEXT, HALO, WATERTEXT, COLOURS
};
static const int RGB[COLOURS] = {0xF2EFE9, 0xAAD3DF, 0xADD19E, 0xD9D0C9, 0xB8A898, 0xFCD6A4,
                                 0xC88A4B, 0xFFFFFF, 0xB0B0B0, 0xB05A3C, 0x707070, 0x5070A0,
                                 0x202020, 0xFFFFFF, 0x1F5F8F};

// The area in degrees, from the coarsest grid (filled in by setarea).
static double NORTH, SOUTH, WEST, EAST;
static int x0tile, y0tile;

static std::vector<Geo> lakeshore, island, wood1, wood2, river, mainroad, crossroad, northroad,
    railway, footpath;

static void setarea();
static Geo at(double u, double v);
static void makefeatures();
static std::vector<Geo> blob(double u, double v, double ru, double rv, int n, double wobble, int seed);
static int drawlevel(const std::string &outdir, int zoom, bool (*palette)(int x, int y));
static void drawtile(gdImagePtr im, int zoom, int tx, int ty, const int *colour);
static Pixel project(Geo g, int zoom, int tx, int ty);
static void fillarea(gdImagePtr im, const std::vector<Geo> &shape, int zoom, int tx, int ty, int colour);
static void drawline(gdImagePtr im, const std::vector<Geo> &line, int zoom, int tx, int ty, int width,
                     int colour);
static void drawdashes(gdImagePtr im, const std::vector<Geo> &line, int zoom, int tx, int ty, int width,
                       int colour, int on, int off);
static void drawsegment(gdImagePtr im, int x1, int y1, int x2, int y2, int width, int colour);
static void drawgrid(gdImagePtr im, int zoom, int tx, int ty, const int *colour);
static void drawlabel(gdImagePtr im, gdFontPtr font, Geo g, const char *text, int zoom, int tx, int ty,
                      int colour, int halo);
static int writetrack(const std::string &path, int *fixes);
static int writegeopos(const std::string &path);
static int copyscripts(const std::string &outdir, std::string *why);
static int copyfile(const std::string &from, const std::string &to);
static int makedir(const std::string &path);
static bool palettecoarse(int x, int y);
static bool palettenever(int x, int y);
static bool palettechecker(int x, int y);

int main(int argc, char **argv)
{
    int answered = answerargs(argc, argv, 1, 1, USAGE, ABOUT);
    if (answered >= 0)
        return answered;
    std::string out = argv[1];
    if (makedir(out) != 0) {
        fprintf(stderr, "karvo-demo-map: cannot create %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    setarea();
    makefeatures();

    // Palette tiles on the coarsest level and alternating with true-colour tiles on the
    // finest, so that both kinds of PNG the viewer meets on real maps occur side by side.
    bool (*palette[])(int, int) = {palettecoarse, palettenever, palettechecker};
    for (int z = COARSEST; z <= FINEST; z++)
        if (drawlevel(out, z, palette[z - COARSEST]) != 0)
            return 1;

    int fixes = 0;
    if (writetrack(out + "/track.nmea", &fixes) != 0 || writegeopos(out + "/geopos.txt") != 0) {
        fprintf(stderr, "karvo-demo-map: cannot write into %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    std::string why;
    if (copyscripts(out, &why) != 0) {
        fprintf(stderr, "karvo-demo-map: %s\n", why.c_str());
        return 1;
    }
    printf("%s/track.nmea: %d fixes\n", out.c_str(), fixes);
    return 0;
}

static void setarea()
{
    double n = 1 << COARSEST;
    double xf = mercatorx(CENTRELON, n), yf = mercatory(CENTRELAT, n);
    x0tile = (int)std::floor(xf - COARSECOLUMNS / 2.0 + 0.5);
    y0tile = (int)std::floor(yf - COARSEROWS / 2.0 + 0.5);
    WEST = mercatorlon(x0tile, n);
    EAST = mercatorlon(x0tile + COARSECOLUMNS, n);
    NORTH = mercatorlat(y0tile, n);
    SOUTH = mercatorlat(y0tile + COARSEROWS, n);
}

// A point by its place in the area: u from west (0) to east (1), v from north (0) to
// south (1), linear in degrees.
static Geo at(double u, double v)
{
    return Geo{NORTH + v * (SOUTH - NORTH), WEST + u * (EAST - WEST)};
}

static void makefeatures()
{
    lakeshore = blob(0.66, 0.52, 0.17, 0.40, 240, 0.10, 1);
    island = blob(0.70, 0.40, 0.025, 0.04, 40, 0.25, 2);
    wood1 = blob(0.15, 0.22, 0.11, 0.14, 60, 0.30, 3);
    wood2 = blob(0.22, 0.82, 0.09, 0.10, 60, 0.30, 4);
    river = {at(0.00, 0.62), at(0.08, 0.60), at(0.16, 0.66), at(0.26, 0.64), at(0.34, 0.60),
             at(0.42, 0.62), at(0.52, 0.60)};
    // The shore road bends with the west shore of the lake, a little inland of it.
    for (double v = -0.02; v <= 1.021; v += 0.02)
        mainroad.push_back(at(0.44 + 0.06 * std::pow((v - 0.52) / 0.5, 2), v));
    crossroad = {at(-0.01, 0.47), at(0.12, 0.46), at(0.25, 0.50), at(0.38, 0.50), at(0.45, 0.47)};
    northroad = {at(0.30, -0.01), at(0.36, 0.08), at(0.55, 0.06), at(0.80, 0.07), at(0.96, 0.03),
                 at(1.01, 0.04)};
    railway = {at(0.40, -0.01), at(0.38, 0.20), at(0.36, 0.40), at(0.35, 0.60), at(0.30, 0.80),
               at(0.26, 1.01)};
    // The footpath keeps a little inland of the west shore, from the harbour northwards.
    for (size_t i = 0; i < lakeshore.size(); i++) {
        size_t k = (lakeshore.size() / 4 + i) % lakeshore.size(); // from the southmost point
        double u = (lakeshore[k].lon - WEST) / (EAST - WEST), v = (lakeshore[k].lat - NORTH) / (SOUTH - NORTH);
        if (u < 0.66 && v > 0.22 && v < 0.60)
            footpath.push_back(at(u - 0.012, v));
    }
}

// A closed outline around (u, v) with a shore that wobbles by a fraction of its radius.
static std::vector<Geo> blob(double u, double v, double ru, double rv, int n, double wobble, int seed)
{
    std::vector<Geo> shape;
    for (int i = 0; i < n; i++) {
        double t = 2.0 * M_PI * i / n;
        double r = 1.0 + wobble * (0.6 * std::sin(3.0 * t + seed) + 0.4 * std::sin(7.0 * t + 2.0 * seed));
        shape.push_back(at(u + ru * r * std::cos(t), v + rv * r * std::sin(t)));
    }
    return shape;
}


static int drawlevel(const std::string &outdir, int zoom, bool (*palette)(int x, int y))
{
    int scale = 1 << (zoom - COARSEST);
    int xfirst = x0tile * scale, yfirst = y0tile * scale;
    int columns = COARSECOLUMNS * scale, rows = COARSEROWS * scale;
    std::string zdir = outdir + "/" + std::to_string(zoom);
    if (makedir(zdir) != 0) {
        fprintf(stderr, "karvo-demo-map: cannot create %s: %s\n", zdir.c_str(), strerror(errno));
        return 1;
    }
    for (int tx = xfirst; tx < xfirst + columns; tx++) {
        std::string xdir = zdir + "/" + std::to_string(tx);
        if (makedir(xdir) != 0) {
            fprintf(stderr, "karvo-demo-map: cannot create %s: %s\n", xdir.c_str(), strerror(errno));
            return 1;
        }
        for (int ty = yfirst; ty < yfirst + rows; ty++) {
            bool pal = palette(tx, ty);
            gdImagePtr im = pal ? gdImageCreate(TILESIZE, TILESIZE) : gdImageCreateTrueColor(TILESIZE, TILESIZE);
            int colour[COLOURS];
            for (int c = 0; c < COLOURS; c++)
                colour[c] = gdImageColorAllocate(im, (RGB[c] >> 16) & 0xFF, (RGB[c] >> 8) & 0xFF, RGB[c] & 0xFF);
            drawtile(im, zoom, tx, ty, colour);
            std::string path = xdir + "/" + std::to_string(ty) + ".png";
            char why[512];
            int failed = writegdpng(im, path.c_str(), why, sizeof why);
            gdImageDestroy(im);
            if (failed) {
                fprintf(stderr, "karvo-demo-map: %s\n", why);
                return 1;
            }
        }
    }
    printf("%s: %dx%d tiles from %d/%d\n", zdir.c_str(), columns, rows, xfirst, yfirst);
    return 0;
}

static void drawtile(gdImagePtr im, int zoom, int tx, int ty, const int *colour)
{
    // Widths grow with the zoom, more slowly than the ground distance, as on printed maps.
    int level = zoom - COARSEST;
    static const int mainwidth[] = {3, 4, 6}, minorwidth[] = {1, 2, 3}, riverwidth[] = {2, 3, 5};
    gdImageFilledRectangle(im, 0, 0, TILESIZE - 1, TILESIZE - 1, colour[LAND]);
    fillarea(im, wood1, zoom, tx, ty, colour[FOREST]);
    fillarea(im, wood2, zoom, tx, ty, colour[FOREST]);
    drawline(im, river, zoom, tx, ty, riverwidth[level], colour[WATER]);
    fillarea(im, lakeshore, zoom, tx, ty, colour[WATER]);
    fillarea(im, island, zoom, tx, ty, colour[FOREST]);

    // The town: blocks on a street grid west of the shore road.
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 6; j++) {
            double u = 0.31 + 0.024 * i, v = 0.40 + 0.03 * j;
            std::vector<Geo> block = {at(u, v), at(u + 0.018, v), at(u + 0.018, v + 0.022), at(u, v + 0.022)};
            fillarea(im, block, zoom, tx, ty, colour[TOWN]);
            if (level > 0) {
                std::vector<Geo> edge = block;
                edge.push_back(block[0]);
                drawline(im, edge, zoom, tx, ty, 1, colour[TOWNEDGE]);
            }
        }

    drawgrid(im, zoom, tx, ty, colour);
    drawdashes(im, railway, zoom, tx, ty, minorwidth[level] + 1, colour[RAIL], 8, 0);
    drawdashes(im, railway, zoom, tx, ty, std::max(1, minorwidth[level] - 1), colour[HALO], 6, 6);
    drawline(im, crossroad, zoom, tx, ty, minorwidth[level] + 2, colour[MINOREDGE]);
    drawline(im, crossroad, zoom, tx, ty, minorwidth[level], colour[MINORROAD]);
    drawline(im, northroad, zoom, tx, ty, minorwidth[level] + 2, colour[MINOREDGE]);
    drawline(im, northroad, zoom, tx, ty, minorwidth[level], colour[MINORROAD]);
    drawline(im, mainroad, zoom, tx, ty, mainwidth[level] + 2, colour[MAINEDGE]);
    drawline(im, mainroad, zoom, tx, ty, mainwidth[level], colour[MAINROAD]);
    if (level > 0)
        drawdashes(im, footpath, zoom, tx, ty, level, colour[PATH], 4, 3);

    gdFontPtr big = level == 2 ? gdFontGetGiant() : gdFontGetLarge();
    drawlabel(im, big, at(0.63, 0.69), "Demo Lake", zoom, tx, ty, colour[WATERTEXT], colour[WATER]);
    drawlabel(im, big, at(0.25, 0.42), "Lakeside", zoom, tx, ty, colour[TEXT], colour[HALO]);
    drawlabel(im, gdFontGetSmall(), at(0.10, 0.20), "North Wood", zoom, tx, ty, colour[TEXT], colour[HALO]);
    if (level > 0) {
        drawlabel(im, gdFontGetSmall(), at(0.70, 0.46), "Bird Island", zoom, tx, ty, colour[TEXT],
                  colour[HALO]);
        drawlabel(im, gdFontGetSmall(), at(0.44, 0.59), "Harbour", zoom, tx, ty, colour[TEXT], colour[HALO]);
        drawlabel(im, gdFontGetSmall(), at(0.08, 0.57), "Mill Brook", zoom, tx, ty, colour[WATERTEXT],
                  colour[HALO]);
    }
    drawlabel(im, gdFontGetSmall(), at(0.14, 0.98), "karvo demo map - invented content", zoom, tx, ty,
              colour[TEXT], colour[HALO]);
}

// Rounded to whole world pixels first, so that the same point lands on the same pixel of
// every tile it touches and shapes continue across tile edges without a seam.
static Pixel project(Geo g, int zoom, int tx, int ty)
{
    double world = std::ldexp(TILESIZE, zoom);
    long x = std::lround(mercatorx(g.lon, world)), y = std::lround(mercatory(g.lat, world));
    return Pixel{(int)(x - (long)tx * TILESIZE), (int)(y - (long)ty * TILESIZE)};
}

static void fillarea(gdImagePtr im, const std::vector<Geo> &shape, int zoom, int tx, int ty, int colour)
{
    std::vector<gdPoint> points;
    for (const Geo &g : shape) {
        Pixel p = project(g, zoom, tx, ty);
        points.push_back(gdPoint{p.x, p.y});
    }
    gdImageFilledPolygon(im, points.data(), (int)points.size(), colour);
}

static void drawline(gdImagePtr im, const std::vector<Geo> &line, int zoom, int tx, int ty, int width,
                     int colour)
{
    for (size_t i = 0; i + 1 < line.size(); i++) {
        Pixel a = project(line[i], zoom, tx, ty), b = project(line[i + 1], zoom, tx, ty);
        drawsegment(im, a.x, a.y, b.x, b.y, width, colour);
        // Round joints: thick segments alone leave notches where the direction changes
        // much; on a nearly straight run a disc would only stick out of the line.
        if (width > 2 && i + 2 < line.size()) {
            Pixel c = project(line[i + 2], zoom, tx, ty);
            double turn = std::fabs(std::remainder(std::atan2(c.y - b.y, c.x - b.x) -
                                                       std::atan2(b.y - a.y, b.x - a.x),
                                                   2.0 * M_PI));
            if (turn > 0.2)
                gdImageFilledEllipse(im, b.x, b.y, width, width, colour);
        }
    }
}

// Dashes counted along each segment from its start, in world pixels, so that they match
// across tile edges.
static void drawdashes(gdImagePtr im, const std::vector<Geo> &line, int zoom, int tx, int ty, int width,
                       int colour, int on, int off)
{
    for (size_t i = 0; i + 1 < line.size(); i++) {
        Pixel a = project(line[i], zoom, tx, ty), b = project(line[i + 1], zoom, tx, ty);
        double length = std::hypot(b.x - a.x, b.y - a.y);
        if (off == 0 || length < 1) {
            drawsegment(im, a.x, a.y, b.x, b.y, width, colour);
            continue;
        }
        for (double s = 0; s < length; s += on + off) {
            double e = std::min(length, s + on);
            drawsegment(im, (int)std::lround(a.x + (b.x - a.x) * s / length),
                        (int)std::lround(a.y + (b.y - a.y) * s / length),
                        (int)std::lround(a.x + (b.x - a.x) * e / length),
                        (int)std::lround(a.y + (b.y - a.y) * e / length), width, colour);
        }
    }
}

// A thick segment as a filled rectangle of whole pixels. The library's thick lines clip
// the segment to the image before widening it, which shifts their edges by a pixel from
// one tile to the next; a polygon with the same corners in every tile does not.
static void drawsegment(gdImagePtr im, int x1, int y1, int x2, int y2, int width, int colour)
{
    if (width <= 1) {
        gdImageLine(im, x1, y1, x2, y2, colour);
        return;
    }
    double length = std::hypot(x2 - x1, y2 - y1);
    if (length < 0.5) {
        gdImageFilledEllipse(im, x1, y1, width, width, colour);
        return;
    }
    double nx = -(y2 - y1) / length * width / 2.0, ny = (x2 - x1) / length * width / 2.0;
    gdPoint corner[4] = {{(int)std::lround(x1 + nx), (int)std::lround(y1 + ny)},
                         {(int)std::lround(x2 + nx), (int)std::lround(y2 + ny)},
                         {(int)std::lround(x2 - nx), (int)std::lround(y2 - ny)},
                         {(int)std::lround(x1 - nx), (int)std::lround(y1 - ny)}};
    gdImageFilledPolygon(im, corner, 4, colour);
}

// Meridians and parallels at round degrees, labelled at every crossing on the coarsest
// level and at every other one below, where the lines lie closer for the text.
static void drawgrid(gdImagePtr im, int zoom, int tx, int ty, const int *colour)
{
    static const double step[] = {0.05, 0.02, 0.01};
    double s = step[zoom - COARSEST];
    for (long i = (long)std::floor(WEST / s); i * s <= EAST; i++) {
        Pixel top = project(Geo{NORTH, i * s}, zoom, tx, ty);
        Pixel bottom = project(Geo{SOUTH, i * s}, zoom, tx, ty);
        gdImageLine(im, top.x, top.y, bottom.x, bottom.y, colour[GRID]);
    }
    for (long j = (long)std::floor(SOUTH / s); j * s <= NORTH; j++) {
        Pixel left = project(Geo{j * s, WEST}, zoom, tx, ty);
        Pixel right = project(Geo{j * s, EAST}, zoom, tx, ty);
        gdImageLine(im, left.x, left.y, right.x, right.y, colour[GRID]);
    }
    for (long i = (long)std::floor(WEST / s); i * s <= EAST; i++)
        for (long j = (long)std::floor(SOUTH / s); j * s <= NORTH; j++) {
            Pixel p = project(Geo{j * s, i * s}, zoom, tx, ty);
            if (zoom > COARSEST && (i + j) % 2 != 0)
                continue;
            if (p.x < -80 || p.x > TILESIZE + 4 || p.y < -30 || p.y > TILESIZE + 4)
                continue;
            char text[32];
            snprintf(text, sizeof text, "%.2fN", j * s);
            gdImageString(im, gdFontGetSmall(), p.x + 3, p.y + 2, (unsigned char *)text, colour[GRID]);
            snprintf(text, sizeof text, "%.2fE", i * s);
            gdImageString(im, gdFontGetSmall(), p.x + 3, p.y + 14, (unsigned char *)text, colour[GRID]);
        }
}

// Centred on the point, with a one-pixel halo so that it reads on any ground.
static void drawlabel(gdImagePtr im, gdFontPtr font, Geo g, const char *text, int zoom, int tx, int ty,
                      int colour, int halo)
{
    Pixel p = project(g, zoom, tx, ty);
    int w = (int)strlen(text) * font->w, h = font->h;
    int x = p.x - w / 2, y = p.y - h / 2;
    if (x > TILESIZE || y > TILESIZE || x + w < 0 || y + h < 0)
        return;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            if (dx || dy)
                gdImageString(im, font, x + dx, y + dy, (unsigned char *)text, halo);
    gdImageString(im, font, x, y, (unsigned char *)text, colour);
}

// $GPRMC sentences of a walk along the footpath at 1.4 m/s, one fix every 5 seconds,
// with a few metres of the jitter a real receiver shows.
static int writetrack(const std::string &path, int *fixes)
{
    std::string track;
    const double metresperlat = 111200.0, metresperlon = 111200.0 * std::cos(CENTRELAT * M_PI / 180.0);
    const double speed = 1.4, interval = 5.0;
    unsigned seed = 12345;
    int n = 0;
    double carried = 0, seconds = 9 * 3600 + 30 * 60;
    for (size_t i = 0; i + 1 < footpath.size(); i++) {
        Geo a = footpath[i], b = footpath[i + 1];
        double dn = (b.lat - a.lat) * metresperlat, de = (b.lon - a.lon) * metresperlon;
        double length = std::hypot(dn, de);
        double course = std::fmod(std::atan2(de, dn) * 180.0 / M_PI + 360.0, 360.0);
        for (double s = carried; s < length; s += speed * interval) {
            seed = seed * 1103515245u + 12345u;
            double jn = ((seed >> 16) % 1000 / 1000.0 - 0.5) * 4.0;
            seed = seed * 1103515245u + 12345u;
            double je = ((seed >> 16) % 1000 / 1000.0 - 0.5) * 4.0;
            double lat = a.lat + (b.lat - a.lat) * s / length + jn / metresperlat;
            double lon = a.lon + (b.lon - a.lon) * s / length + je / metresperlon;
            track += rmcsentence({(int)seconds, lat, lon, speed * 1.943844, course, "120625"});
            seconds += interval;
            n++;
            carried = s + speed * interval - length;
        }
    }
    *fixes = n;
    std::string why;
    return writetextfile(path, track, &why);
}

// The viewer opens on the position file; the middle of the map is a better first view
// than its top-left corner.
static int writegeopos(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return 1;
    Geo centre = at(0.5, 0.5);
    fprintf(f, "%lf %lf", centre.lat, centre.lon);
    return fclose(f) == 0 ? 0 : 1;
}

// The example scripts are assets beside the programs, in the build folder as in an
// installed tree.
static int copyscripts(const std::string &outdir, std::string *why)
{
    static const char *const scripts[] = {"watchdog.sh", "screenshot.sh"};
    for (const char *name : scripts) {
        std::string from = findasset(name), to = outdir + "/" + name;
        if (from.empty()) {
            *why = std::string("cannot find the example script ") + name +
                   " (share/karvo/ beside the programs)";
            return 1;
        }
        if (copyfile(from, to) != 0 || chmod(to.c_str(), 0755) != 0) {
            *why = "cannot copy " + from + " to " + to + ": " + strerror(errno);
            return 1;
        }
    }
    return 0;
}

static int copyfile(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    FILE *out = in ? fopen(to.c_str(), "wb") : nullptr;
    bool ok = in && out;
    char buf[8192];
    size_t got;
    while (ok && (got = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, got, out) == got;
    if (in)
        ok = !ferror(in) && ok;
    if (in)
        fclose(in);
    if (out)
        ok = (fclose(out) == 0) && ok;
    return ok ? 0 : 1;
}

static int makedir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return 0;
    struct stat st;
    return (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : 1;
}

static bool palettecoarse(int, int)
{
    return true;
}

static bool palettenever(int, int)
{
    return false;
}

static bool palettechecker(int x, int y)
{
    return (x + y) % 2 == 0;
}
