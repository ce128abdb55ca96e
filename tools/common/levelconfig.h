// One zoom level of a web-map tile tree (TREE/Z/X/Y.png, y from the north, spherical Web
// Mercator) and the viewer configuration that shows it: the core of karvo-mapconfig, for
// every tool that writes configurations.
//
// The viewer's calibration is linear in both axes. Web Mercator is linear in longitude,
// so any two columns are exact; latitude is not, so the two calibration rows are chosen
// to make the largest error over the map as small as possible (minimax), measured as the
// row the viewer computes for the true latitude of a row, minus that row.
#pragma once
#include <string>

struct Level {
    int zoom;
    int xmin, xmax, ymin, ymax; // tile numbers, inclusive
    int tiles;                  // files present inside the grid
    int tilew, tileh;           // pixels
};

struct Calibration {
    int x1, x2, y1, y2;
    double lat1, lat2, long1, long2; // as written to the file
    double error;                    // largest error in pixels over the map, both axes
    bool signedlat, signedlon;       // the map spans the equator or the meridian
};

// What the file says beyond the level and its calibration.
struct LevelSettings {
    int screenw = 480, screenh = 272;
    std::string gpsfifo = "/tmp/karvo-gps.fifo"; // must satisfy fifoproblem
    std::string mapname = "map";                 // as mapnamefor gives it
    std::string writer = "karvo-mapconfig";      // named in the file's first line
};

// Scans TREE/ZOOM/X/Y.png (numbers within the level's 2^zoom range): the bounding grid,
// the tiles present and their size from the PNG headers, which must all agree. Returns 0,
// or 1 with the reason in *why; a reason that starts with "no tiles" means the level
// holds no tile at all.
int scanlevel(const std::string &tree, int zoom, Level *l, std::string *why);

// Width and height from a PNG file's header (1 to 4096 each). Returns 0, or 1 for a file
// that is not a PNG.
int readpngsize(const std::string &path, int *w, int *h);

// The viewer's own start-up check of the grid on that screen: null when it shows it, else
// the offending " key=value" pairs.
const char *levelproblems(const Level &l, int screenw, int screenh);

// The calibration points and the largest error of the viewer's two-point model.
Calibration calibrate(const Level &l);

// The map name the reader stores for a tree folder: its last path element, lower case,
// without blanks or the text of a later key, at most 64 characters; "map" when empty.
std::string mapnamefor(const std::string &tree);

// "" when the reader reads the FIFO path back as written and it fits, else the reason.
std::string fifoproblem(const std::string &path);

// The text of config-ZOOM.txt for the level.
std::string levelconfigtext(const Level &l, const Calibration &c, const LevelSettings &s);

// The first key whose first containing line, as the reader sees lines, is not that key's
// own line (or that no line holds); null when every key is read from its own line.
const char *findkeyclash(const std::string &text);

// Checks the level (levelproblems), calibrates it and writes OUTDIR/config-ZOOM.txt,
// with the calibration in *c. Returns 0; 1 when the level cannot be configured (*why,
// for instance "the viewer cannot show this grid: xtiles=400 ytiles=300"); 2 when the
// file cannot be written (*why "cannot write PATH: reason").
int writelevelconfig(const std::string &outdir, const Level &l, const LevelSettings &s,
                     Calibration *c, std::string *why);

// "config-Z.txt: GPS-Pos cannot centre there: the map spans the equator" (or "comes within
// 0.05 degrees of", or the prime meridian, or both) for a level where some positions are
// lost to the viewer's unsigned degrees and its 0.05-degree test; "" elsewhere.
std::string gpswarning(const Level &l);

// The line karvo-mapconfig prints for a written level, without its line end:
// "config-Z.txt: 3x2 tiles from 2180/1438, 256x256 pixels each, largest error 0.42 px".
std::string levelsummary(const Level &l, const Calibration &c);
