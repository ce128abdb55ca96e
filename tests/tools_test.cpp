// The helper programs as a user runs them: framebuffer dumps to pictures, tile trees to
// configurations the viewer reads back, the demo map with its walk.
#include "config/settings.h"
#include "window/pngwrite.h"
#include "geo/calibration.h"
#include "geo/nmea.h"
#include "files.h"
#include "harness.h"
#include "levelconfig.h"
#include "levels.h"
#include "mercator.h"
#include "process.h"
#include "scratch.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The string is built from the byte range, so zero bytes stay in it. An ASSERT that fails here
// leaves only this helper: the failure is recorded, but the calling test runs on.
void writebytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    ASSERT_TRUE(writetext(path, std::string(bytes.begin(), bytes.end()))) << path;
}

// The tile is one plain colour. With palette set it is an indexed image, otherwise true colour, so
// a caller can put both PNG kinds into one tree. The rectangle's corners are inclusive, hence size
// - 1.
void writetile(const std::string &path, int size, bool palette)
{
    gdImagePtr im = palette ? gdImageCreate(size, size) : gdImageCreateTrueColor(size, size);
    gdImageFilledRectangle(im, 0, 0, size - 1, size - 1, gdImageColorAllocate(im, 10, 200, 30));
    char why[512];
    int failed = writegdpng(im, path.c_str(), why, sizeof why);
    // The image is released before the result is checked, so a failed write does not leak it.
    gdImageDestroy(im);
    EXPECT_EQ(failed, 0) << why;
}

// Returns, in numeric order, the names in a folder that are digits only. Files and folders count
// alike, and a folder that cannot be opened gives an empty list.
std::vector<int> numberedentries(const std::string &dir)
{
    std::vector<int> out;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        // Finding no character outside the digits means the whole name is a number. This drops
        // ".", "..", "12.png" and "config-3.txt".
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(atoi(name.c_str()));
    }
    if (d)
        closedir(d);
    // readdir gives no particular order. Callers take the front as the lowest number and the back
    // as the highest, so the sort is needed.
    std::sort(out.begin(), out.end());
    return out;
}

// Loads a configuration through the viewer's own reader into its global settings. Tests then check
// those globals, and calibrationerrors, edgerowserror and geotoxy work from them, so this must run
// first. The values stay until the next call replaces them.
void readsettings(const std::string &path)
{
    snprintf(configfile, sizeof configfile, "%s", path.c_str());
    // The reader's complaints go to standard error. Capturing them turns a key that is not found
    // into a test failure instead of a line lost in the log.
    testing::internal::CaptureStderr();
    read_config();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << path << ": every key must be found";
}

// The largest distance, in map pixels, between a map row (column) and the row (column)
// the viewer's linear calibration gives for that row's true Web Mercator degrees; with
// magnitudes (no hemisphere sign) when the map lies in one hemisphere.
struct Errors {
    // Both are absolute distances in pixels, so 0 means an exact fit.
    double rows, columns;
};

Errors calibrationerrors(bool magnitudes)
{
    // The size of the whole world in pixels at this zoom: the tile size times two to the power of
    // the zoom. 64-pixel tiles at zoom 5 give 64 * 32 = 2048.
    double worldrows = std::ldexp((double)ytilesize, zoomlevel), worldcols = std::ldexp((double)xtilesize, zoomlevel);
    // The straight line through the two calibration points: degrees = oy + sy * row. With row 10
    // at 40.0 and row 110 at 39.0, sy is -0.01 and oy is 40.1, so 39.5 degrees maps back to row
    // 60. The two points must lie on different rows, and likewise on different columns for sx.
    double sy = (cali_lat2 - cali_lat1) / (cali_y2 - cali_y1), oy = cali_lat1 - sy * cali_y1;
    double sx = (cali_long2 - cali_long1) / (cali_x2 - cali_x1), ox = cali_long1 - sx * cali_x1;
    Errors e{0, 0};
    // The bound is inclusive, so the bottom edge of the last tile row is measured as well. The
    // error of a fitted line can be largest right at an edge.
    for (int y = 0; y <= ytiles * ytilesize; y++) {
        // Rows are counted from the top of the world here, so the map's own row is added to the
        // pixels above its first tile.
        double lat = mercatorlat((double)toplefttile_y * ytilesize + y, worldrows);
        if (magnitudes)
            lat = std::fabs(lat);
        e.rows = std::max(e.rows, std::fabs((lat - oy) / sy - y));
    }
    for (int x = 0; x <= xtiles * xtilesize; x++) {
        // Longitude is proportional to the column. For first tile 16 at zoom 5 with 64-pixel
        // tiles, column 0 gives 1024 / 2048 * 360 - 180 = 0 degrees.
        double lon = ((double)toplefttile_x * xtilesize + x) / worldcols * 360.0 - 180.0;
        if (magnitudes)
            lon = std::fabs(lon);
        e.columns = std::max(e.columns, std::fabs((lon - ox) / sx - x));
    }
    return e;
}

// The same error for the pair of rows at the map's top and bottom edges, the obvious
// calibration that a minimax choice must beat.
double edgerowserror(bool magnitudes)
{
    double worldrows = std::ldexp((double)ytilesize, zoomlevel);
    int h = ytiles * ytilesize;
    // The true latitude of a map row, without its sign when the map is calibrated in magnitudes.
    // It has to follow the same convention as calibrationerrors, or the two results could not be
    // compared.
    auto lat = [&](int y) {
        double v = mercatorlat((double)toplefttile_y * ytilesize + y, worldrows);
        return magnitudes ? std::fabs(v) : v;
    };
    // The line passes through the latitudes of row 0 and row h, so its error is zero at both edges
    // and the worst row lies somewhere between them.
    double sy = (lat(h) - lat(0)) / h, oy = lat(0);
    double worst = 0;
    for (int y = 0; y <= h; y++)
        worst = std::max(worst, std::fabs((lat(y) - oy) / sy - y));
    return worst;
}

// Picks the error the tool printed for one configuration file. The colon is part of the
// comparison, so the name must end there.
double printederror(const std::string &out, const std::string &name)
{
    for (const std::string &line : splitlines(out))
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            // A line for this file without the phrase is passed over and the search goes on, so a
            // separate remark about the same file does no harm. The 14 added below is the length
            // of "largest error ".
            size_t at = line.find("largest error ");
            if (at != std::string::npos)
                return atof(line.c_str() + at + 14);
        }
    ADD_FAILURE() << "no line for " << name << " in:\n" << out;
    // A real error is never negative, so -1 cannot pass for one in the caller's comparison.
    return -1;
}

// ---------------------------------------------------------------------------------------
// The tools' shared pieces

// Tile edges as the web-map tables publish them: a tile's top-left corner is the Web
// Mercator position of its number.
TEST(Mercator, TileCornersAreThePublishedOnes)
{
    const struct {
        int zoom, x, y;
        double lat, lon;
    } corners[] = {
        {0, 0, 0, 85.0511287798066, -180.0}, // the square world's top edge
        {0, 1, 1, -85.0511287798066, 180.0},
        {1, 1, 1, 0.0, 0.0},
        {2, 1, 1, 66.5132604431119, -90.0},
        {2, 3, 3, -66.5132604431119, 90.0},
        {3, 5, 1, 79.1713346408195, 45.0},
        {3, 2, 3, 40.9798980696201, -90.0},
    };
    for (const auto &c : corners) {
        // With the world's side given as the number of tiles, a tile number is itself a world
        // position. At zoom 3 the side is 8, and column 5 gives 5 / 8 * 360 - 180 = 45 degrees.
        double side = std::ldexp(1.0, c.zoom);
        EXPECT_NEAR(mercatorlat(c.y, side), c.lat, 1e-10) << c.zoom << "/" << c.x << "/" << c.y;
        EXPECT_NEAR(mercatorlon(c.x, side), c.lon, 1e-12) << c.zoom << "/" << c.x << "/" << c.y;
        // The way back from degrees to tile number is checked against the same table, so the two
        // directions cannot drift apart together unnoticed.
        EXPECT_NEAR(mercatory(c.lat, side), c.y, 1e-9) << c.zoom << "/" << c.x << "/" << c.y;
        EXPECT_NEAR(mercatorx(c.lon, side), c.x, 1e-12) << c.zoom << "/" << c.x << "/" << c.y;
    }
}

TEST(TileTree, NumberNamesAndLevelFiles)
{
    const struct {
        const char *name, *suffix;
        bool number;
        int value;
    } names[] = {
        {"0", "", true, 0},          {"123", "", true, 123},        {"007", "", true, 7},
        {"123456789", "", true, 123456789}, {"1234567890", "", false, 0}, {"-1", "", false, 0},
        {" 1", "", false, 0},        {"", "", false, 0},            {"12.png", ".png", true, 12},
        {"12.PNG", ".png", false, 0}, {".png", ".png", false, 0},   {"12", ".png", false, 0},
        {"1a.png", ".png", false, 0},
    };
    for (const auto &n : names) {
        // The output starts at -1 so that the check below can tell that a refused name leaves it
        // untouched.
        int v = -1;
        EXPECT_EQ(isnumbername(n.name, n.suffix, &v), n.number) << n.name;
        EXPECT_EQ(v, n.number ? n.value : -1) << n.name;
    }
    TempDir dir;
    // Only config-3.txt and config-12.txt are levels. A leading zero, the number 31, letters and a
    // further ending are each refused. The plain file "12" is there for listnumbered.
    for (const char *name : {"config-3.txt", "config-12.txt", "config-07.txt", "config-31.txt",
                             "config-x.txt", "config-4.txt.orig", "12"})
        writebytes(dir / name, {'x'});
    mkdir((dir / "config-5.txt").c_str(), 0755); // a folder is no level
    mkdir((dir / "9").c_str(), 0755);
    EXPECT_EQ(listlevels(dir.path), (std::vector<int>{3, 12}));
    std::vector<int> numbered;
    // With no suffix, the file "12" and the folder "9" both count. The order is by number, 9
    // before 12, where a sort by text would put "12" first.
    EXPECT_EQ(listnumbered(dir.path, "", &numbered), 0);
    EXPECT_EQ(numbered, (std::vector<int>{9, 12}));
    // The return value tells a folder that cannot be read (1) from one that was read (0).
    EXPECT_EQ(listnumbered(dir / "missing", "", &numbered), 1);
}

// The writer's file read back line by line as the reader sees lines: every key from its
// own line, or the first key that is not.
TEST(LevelConfig, KeyClashesAreFoundAsTheReaderWouldMeetThem)
{
    // The tile numbers are first and last, both included: columns 500 to 501 and row 300 make a
    // grid of 2 by 1, which is why the text replaced below contains xtiles=2 and ytiles=1.
    Level l{10, 500, 501, 300, 300, 2, 256, 256};
    Calibration c = calibrate(l);
    LevelSettings s;
    std::string good = levelconfigtext(l, c, s);
    // The unchanged text must be free of clashes, or the cases built from it below would prove
    // nothing.
    EXPECT_EQ(findkeyclash(good), nullptr) << good;
    // Changes the first place where the text occurs. The text must be present: replacing at a
    // position that was not found throws std::out_of_range.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A key is looked for as text anywhere in a line, and the first line that contains it counts.
    // "xtilesize=256" placed above "xtiles=2" is therefore met first for xtiles, because the
    // longer key begins with the shorter one. A map name that contains a key does harm only when
    // it stands above that key's own line.
    const struct {
        std::string text;
        const char *key;
    } cases[] = {
        {"mapname=My Debug Map\n" + good, "debug"},                      // capitals and blanks count
        {"# mapname=debug\n" + good, nullptr},                           // a comment does not
        {" # debug=1\n" + good, "debug"},                                // unless a blank comes first
        {replaced("xtiles=2\n", ""), "xtiles"},                          // missing
        {replaced("xtiles=2\nytiles=1\n", "ytiles=1\nxtilesize=256\nxtiles=2\n"), "xtiles"},
        {replaced("mapname=map", "mapname=mydebugmap") + "debug=0\n", nullptr}, // below its own line
        {"mapname=scrollsteps\n" + good, "scrollstep"},
    };
    for (const auto &k : cases) {
        const char *found = findkeyclash(k.text);
        EXPECT_STREQ(found ? found : "(none)", k.key ? k.key : "(none)") << k.text;
    }
}

TEST(LevelConfig, WrittenFileIsWhatTheToolWritesAndRefusalsWriteNothing)
{
    TempDir dir;
    // Columns 2180 to 2182 and rows 1438 to 1439, ends included, are 3 by 2, or 6 tiles. The
    // summary checked below shows the same figures.
    Level l{12, 2180, 2182, 1438, 1439, 6, 256, 256};
    LevelSettings s;
    s.mapname = "lake";
    Calibration c;
    std::string why;
    ASSERT_EQ(writelevelconfig(dir.path, l, s, &c, &why), 0) << why;
    EXPECT_EQ(slurp(dir / "config-12.txt"), levelconfigtext(l, c, s));
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means
    // "begins with". The same idiom is used throughout these tests.
    EXPECT_EQ(levelsummary(l, c).rfind("config-12.txt: 3x2 tiles from 2180/1438, 256x256 pixels each, "
                                       "largest error ", 0),
              0u)
        << levelsummary(l, c);

    Level huge{12, 0, 399, 0, 299, 1, 256, 256}; // more tiles than the viewer's table holds
    // The status tells the two refusals apart: 1 for a grid the viewer cannot show, 2 for a file
    // that cannot be written.
    EXPECT_EQ(writelevelconfig(dir.path, huge, s, &c, &why), 1);
    EXPECT_EQ(why, "the viewer cannot show this grid: xtiles=400 ytiles=300");
    EXPECT_EQ(writelevelconfig(dir / "missing", l, s, &c, &why), 2);
    // Only the start of the message is compared; the words after the colon are left open.
    EXPECT_EQ(why.rfind("cannot write " + dir.path + "/missing/config-12.txt: ", 0), 0u) << why;
    EXPECT_EQ(fifoproblem("/tmp/gps.fifo"), "");
    EXPECT_NE(fifoproblem("/tmp/GPS.fifo"), "");
    EXPECT_NE(fifoproblem(""), "");
}

// ---------------------------------------------------------------------------------------
// Usage: --help and -h on standard output, touching nothing; wrong arguments on standard
// error with status 2.

TEST(Usage, EveryProgramAnswersHelpAndRefusesWrongArguments)
{
    // Each entry gives a program and arguments it must refuse. An empty list means a run with no
    // arguments at all, which is wrong for karvo-demo-map.
    const struct {
        const char *program;
        std::vector<std::string> wrong;
    } programs[] = {
        {"karvo", {}}, // the viewer takes any argument as its configuration path
        {"karvo-launch", {"a", "b", "c"}},
        {"karvo-mapconfig", {"--bogus"}},
        {"karvo-demo-map", {}},
        {"karvo-nmea-replay", {"log"}},
        {"karvo-fb2png", {"file"}},
        {"karvo-tap", {"fifo"}},
        {"karvo-gpsfeed", {"-"}},
    };
    for (const auto &p : programs) {
        std::string bin = std::string(KARVO_BIN_DIR) + "/" + p.program;
        std::string usage = std::string("usage: ") + p.program;
        for (const char *help : {"--help", "-h"}) {
            // Each help word gets its own folder, so anything left by the first run cannot hide or
            // explain what the second one does.
            TempDir cwd;
            // Run in an empty folder: a program that took the word for a path would leave
            // something behind there.
            Result r = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", cwd.path, bin, help});
            EXPECT_EQ(r.status, 0) << p.program << " " << help << ": " << r.err;
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << p.program << " " << help << ": " << r.out;
            EXPECT_EQ(r.err, "") << p.program << " " << help;
            EXPECT_TRUE(numberedentries(cwd.path).empty() && slurp(cwd / help).empty() && !exists(cwd / help))
                << p.program << " " << help << " left something behind";
        }
        // Only the viewer is left out here. The other program with an empty list still runs,
        // without arguments.
        if (p.wrong.empty() && std::string(p.program) == "karvo")
            continue;
        std::vector<std::string> args = {p.program};
        args.insert(args.end(), p.wrong.begin(), p.wrong.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << p.program;
        EXPECT_EQ(r.out, "") << p.program;
        EXPECT_EQ(r.err.rfind(usage, 0), 0u) << p.program << ": " << r.err;
    }
}

// The device builds have no window: their usage must not offer one.
TEST(Usage, TheViewersHelpNamesOnlyTheBackendsOfItsBuild)
{
    // A complete configuration is written first, so that the refusal below is about the platform
    // and not about a missing map.
    MapDir map("backends");
    map.writeconfig();
    // After sh -c and its command text, the next words become $0 and $1. The folder and the
    // program are thus passed without any quoting of their own, and exec puts the viewer in the
    // shell's place, so the status is the viewer's.
    Result refused = run({"/bin/sh", "-c", "cd \"$0\" && KARVO_PLATFORM=none exec \"$1\" config.txt", map.dir,
                          binpath("karvo")});
    ASSERT_EQ(refused.status, 8) << refused.err;
    // The refusal of an unknown platform lists the backends of this build. When the window backend
    // is compiled in, it closes that list.
    bool built = refused.err.find(", sdl)") != std::string::npos;
    Result help = run({"karvo", "--help"});
    // The comparison works both ways: help must name the window when the build has it and must
    // keep silent about it when the build does not.
    EXPECT_EQ(help.out.find("sdl (a desktop window)") != std::string::npos, built) << help.out << refused.err;
    EXPECT_NE(help.out.find("headless (a screen file)"), std::string::npos) << help.out;
}

TEST(Usage, TheScriptsAnswerHelpWithoutBuilding)
{
    for (const char *script : {"test.sh", "demo.sh"}) {
        TempDir dir;
        // The folder is named but not created. If it exists after --help, the script started
        // building before it looked at its arguments.
        std::string build = dir / "build";
        Result r = run({"/usr/bin/env", "KARVO_BUILD_DIR=" + build, "bash",
                        std::string(KARVO_SOURCE_DIR) + "/scripts/" + script, "--help"});
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: scripts/") + script, 0), 0u) << r.out;
        EXPECT_FALSE(exists(build)) << script << " began a build";
    }
    // For demo.sh an argument it does not know is refused in the programs' manner, with status 2
    // and the usage on standard error.
    Result r = run({"/usr/bin/env", "bash", std::string(KARVO_SOURCE_DIR) + "/scripts/demo.sh", "extra"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: scripts/demo.sh", 0), 0u) << r.err;
}

// A file of that name in the current folder wins over the option: the viewer reads it and prints
// no usage.
TEST(Usage, TheViewerReadsAConfigurationNamedLikeTheHelpOption)
{
    TempDir dir;
    // The text is "xtiles=0", a grid that cannot be shown. The viewer then stops with a message
    // that proves it read the file.
    writebytes(dir / "--help", {'x', 't', 'i', 'l', 'e', 's', '=', '0', '\n'});
    Result r = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --help", dir.path,
                    std::string(KARVO_BIN_DIR) + "/karvo"});
    EXPECT_EQ(r.status, 6) << r.err; // read, and refused for its geometry
    EXPECT_NE(r.err.find("karvo: --help cannot show this map: xtiles=0"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("usage"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------
// karvo-fb2png

TEST(Fb2png, FrameBecomesTrueColourPngWithReplicatedBits)
{
    // Each RGB565 value with its expected 24-bit colour: full channels stay 255, the top
    // bits repeat into the low bits, and the bytes are read low byte first (0x1234 and
    // 0x3412 differ only in byte order).
    const struct {
        // Five bits of red, six of green, five of blue. 0x1234 splits into 2, 17 and 20. A
        // five-bit value v becomes v << 3 | v >> 2 and a six-bit one v << 2 | v >> 4, which gives
        // 0x10, 0x45 and 0xA5, the 0x1045A5 of the table.
        unsigned rgb565;
        int rgb;
    } pixels[] = {{0x0000, 0x000000}, {0xFFFF, 0xFFFFFF}, {0xF800, 0xFF0000}, {0x07E0, 0x00FF00},
                  {0x001F, 0x0000FF}, {0x8410, 0x848284}, {0x1234, 0x1045A5}, {0x3412, 0x318294},
                  {0x0821, 0x080408}, {0xF81F, 0xFF00FF}, {0x7BEF, 0x7B7D7B}, {0x0020, 0x000400}};
    const int width = 4, height = 3;
    std::vector<unsigned char> dump;
    for (const auto &p : pixels) {
        // Low byte first: 0x1234 is stored as 34 12.
        dump.push_back((unsigned char)(p.rgb565 & 0xFF));
        dump.push_back((unsigned char)(p.rgb565 >> 8));
    }
    // A device framebuffer is larger than one screen: what follows the frame is ignored.
    dump.insert(dump.end(), 64, 0xAA);
    TempDir dir;
    writebytes(dir / "fb.raw", dump);

    Result r = run({"karvo-fb2png", dir / "fb.raw", "4", "3", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    gdImagePtr im = readpng(dir / "out.png");
    ASSERT_NE(im, nullptr);
    // The picture must be true colour even though a frame this small would fit into a palette.
    EXPECT_TRUE(gdImageTrueColor(im));
    ASSERT_EQ(gdImageSX(im), width);
    ASSERT_EQ(gdImageSY(im), height);
    for (int i = 0; i < width * height; i++) {
        // The dump runs row by row, so pixel i is at column i % 4 and row i / 4; pixel 6 is column
        // 2 of row 1.
        int c = gdImageGetTrueColorPixel(im, i % width, i / width);
        EXPECT_EQ(c & 0xFFFFFF, pixels[i].rgb) << "pixel " << i << " from 0x" << std::hex << pixels[i].rgb565;
        // In gd an alpha of 0 is fully opaque, so this asks for a picture without any
        // transparency.
        EXPECT_EQ(gdTrueColorGetAlpha(c), 0) << "pixel " << i;
    }
    gdImageDestroy(im);
}

TEST(Fb2png, BadInputIsRefusedWithOneLineAndNoPicture)
{
    TempDir dir;
    // The file holds 31 bytes. A 4x4 frame needs 32 and is refused for its size, while 2x2 needs
    // only 8, so the 2x2 case with an unwritable output fails for that reason alone.
    writebytes(dir / "small.raw", std::vector<unsigned char>(4 * 4 * 2 - 1, 0x11)); // one byte short of 4x4
    std::string in = dir / "small.raw", out = dir / "out.png";
    // The numbers cover zero, a sign, trailing letters, an empty word, a value that fits an int
    // but is too large for a picture, and one that does not fit 32 bits and must not wrap into
    // something acceptable.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "usage: karvo-fb2png"},
        {{in, "4"}, "usage: karvo-fb2png"},
        {{in, "4", "4", out}, "31 bytes"},
        {{in, "abc", "2", out}, "bad width"},
        {{in, "0", "2", out}, "bad width"},
        {{in, "-5", "2", out}, "bad width"},
        {{in, "12x", "2", out}, "bad width"},
        {{in, "", "2", out}, "bad width"},
        {{in, "100000", "2", out}, "bad width"},
        {{in, "2", "0", out}, "bad height"},
        {{in, "2", "99999999999", out}, "bad height"},
        {{dir / "missing.raw", "2", "2", out}, "cannot open"},
        {{in, "2", "2", dir / "no/such/folder/out.png"}, "cannot write"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"karvo-fb2png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        // A label for failure messages: the width if there is one, otherwise the only argument,
        // otherwise a note that there were none.
        std::string what = c.args.empty() ? "(no arguments)" : c.args.size() > 1 ? c.args[1] : c.args[0];
        EXPECT_NE(r.status, 0) << what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        // All cases look at the same output path, so a picture left by one of them would make the
        // later ones fail too.
        EXPECT_FALSE(exists(out)) << what;
    }
}

// ---------------------------------------------------------------------------------------
// karvo-mapconfig on small generated trees

struct Tree {
    const char *name; // folder name: capitals, blanks and key texts the reader would trip on
    // The name expected in the written configuration. "Lake GPSFIFO Debug" becomes "lakedebug":
    // lower case, without blanks and without the gpsfifo text.
    const char *mapname;
    // x0 and y0 are the first tile column and row, columns and rows count the tiles, and size is
    // the side of a square tile in pixels.
    int zoom, x0, y0, columns, rows, size;
    // Tells calibrationerrors and edgerowserror whether to compare without the hemisphere's sign.
    // It must agree with where the tiles lie.
    bool magnitudes;
    std::vector<std::pair<int, int>> missing; // grid column, row
};

TEST(Mapconfig, GridScreenAndCalibrationReadBackByTheViewer)
{
    // At zoom 5 there are 32 columns, so column 16 starts at longitude 0 and rows 10 and 11 lie
    // north of the equator at row 16. At zoom 4, columns 2 and 3 run from -135 to -90 degrees, and
    // rows 9 to 12 lie south of row 8.
    const Tree trees[] = {
        // North-east of Greenwich, one tile missing inside the grid, 64-pixel tiles.
        {"Lake GPSFIFO Debug", "lakedebug", 5, 16, 10, 3, 2, 64, true, {{1, 1}}},
        // South-west: the viewer's degrees have no sign, so the map is calibrated in
        // magnitudes; 32-pixel tiles and a taller grid.
        {"south-west", "south-west", 4, 2, 9, 2, 4, 32, true, {}},
    };
    for (const Tree &t : trees) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        std::string tree = dir / t.name;
        mkdir(tree.c_str(), 0755);
        mkdir((tree + "/" + std::to_string(t.zoom)).c_str(), 0755);
        mkdir((tree + "/notes").c_str(), 0755); // not a level
        for (int c = 0; c < t.columns; c++) {
            std::string xdir = tree + "/" + std::to_string(t.zoom) + "/" + std::to_string(t.x0 + c);
            mkdir(xdir.c_str(), 0755);
            // Tiles in the missing list are not written. The others alternate between palette and
            // true colour like a chessboard, so one level mixes both kinds.
            for (int r = 0; r < t.rows; r++)
                if (std::find(t.missing.begin(), t.missing.end(), std::make_pair(c, r)) == t.missing.end())
                    writetile(xdir + "/" + std::to_string(t.y0 + r) + ".png", t.size, (c + r) % 2 == 0);
        }

        Result r = run({"karvo-mapconfig", tree, "--screen", "100x80", "--gpsfifo", "/tmp/tour-7.fifo"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string name = "config-" + std::to_string(t.zoom) + ".txt";
        ASSERT_TRUE(exists(tree + "/" + name)) << r.out;
        // The checks below look at the viewer's settings after its own reader has been through the
        // file, not at the file's text.
        readsettings(tree + "/" + name);

        EXPECT_EQ(xtiles, t.columns);
        EXPECT_EQ(ytiles, t.rows);
        EXPECT_EQ(xtilesize, t.size);
        EXPECT_EQ(ytilesize, t.size);
        EXPECT_EQ(toplefttile_x, t.x0);
        EXPECT_EQ(toplefttile_y, t.y0);
        EXPECT_EQ(zoomlevel, t.zoom);
        EXPECT_EQ(ScreenWidth, 100);
        EXPECT_EQ(ScreenHeight, 80);
        EXPECT_EQ(xvpsize, 100);
        EXPECT_EQ(yvpsize, 80);
        EXPECT_EQ(scrollstep, 20);
        EXPECT_EQ(cachemaxtiles, 9);
        EXPECT_EQ(debug, 0);
        EXPECT_EQ(showsz, 1);
        EXPECT_EQ(screenrecord, 0);
        EXPECT_EQ(killquelt, 0);
        // The view starts centred on the map but never before its first pixel. The first tree
        // gives 3 * 64 / 2 - 50 = 46; the second gives 2 * 32 / 2 - 50 = -18, which becomes 0.
        EXPECT_EQ(xvpstart, std::max(0, t.columns * t.size / 2 - 50));
        EXPECT_EQ(yvpstart, std::max(0, t.rows * t.size / 2 - 40));
        EXPECT_STREQ(mapname, t.mapname);
        EXPECT_STREQ(gpsfifo_name, "/tmp/tour-7.fifo");

        // Signed degrees would be negative for the south-western tree. For the first tree, whose
        // left edge is longitude 0, the check also means that the first point is not on that edge.
        EXPECT_GT(cali_long1, 0.0);
        EXPECT_GT(cali_lat1, 0.0);
        Errors e = calibrationerrors(t.magnitudes);
        // Longitude is linear in the column, so a straight line fits it and the small tolerance
        // only leaves room for rounding.
        EXPECT_LT(e.columns, 0.01);
        // The two rows are chosen to spread the error over the map, which at best halves
        // that of the rows at the edges.
        EXPECT_LT(e.rows, 0.6 * edgerowserror(t.magnitudes));
        // The error the tool reports must agree with the one worked out here from the file it
        // wrote.
        EXPECT_NEAR(printederror(r.out, name), std::max(e.rows, e.columns), 0.011);
        if (!t.missing.empty()) {
            EXPECT_NE(r.out.find(std::to_string(t.missing.size()) + " missing"), std::string::npos) << r.out;
        }
    }
}

TEST(Mapconfig, OneFilePerLevelAndOnlyTheLevelsAsked)
{
    TempDir dir;
    // One tile per level is enough to make it a level. Column 1 and row 2 exist at each of these
    // zooms.
    for (int z : {3, 4, 5}) {
        std::string zdir = dir / std::to_string(z), xdir = zdir + "/1";
        mkdir(zdir.c_str(), 0755);
        mkdir(xdir.c_str(), 0755);
        writetile(xdir + "/2.png", 16, false);
    }
    mkdir((dir / "6").c_str(), 0755); // an empty level folder is not a level

    Result all = run({"karvo-mapconfig", dir.path});
    ASSERT_EQ(all.status, 0) << all.err;
    // One line of output for each level written; the empty folder 6 gets none.
    EXPECT_EQ(splitlines(all.out).size(), 3u) << all.out;
    for (int z : {3, 4, 5}) {
        readsettings(dir / ("config-" + std::to_string(z) + ".txt"));
        EXPECT_EQ(zoomlevel, z);
        EXPECT_EQ(ScreenWidth, 480); // the default screen
        EXPECT_EQ(ScreenHeight, 272);
        EXPECT_STREQ(gpsfifo_name, "/tmp/karvo-gps.fifo");
    }
    EXPECT_FALSE(exists(dir / "config-6.txt"));

    // The second run writes into a fresh folder. The first run already left config-4.txt in the
    // tree, so its absence could not be tested there.
    TempDir out;
    // --zoom takes several numbers, up to the next option.
    Result some = run({"karvo-mapconfig", dir.path, "--zoom", "3", "5", "--out", out.path});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_TRUE(exists(out / "config-3.txt"));
    EXPECT_FALSE(exists(out / "config-4.txt"));
    EXPECT_TRUE(exists(out / "config-5.txt"));
}

TEST(Mapconfig, RefusalsNameTheirReasonAndWriteNothing)
{
    TempDir dir;
    std::string tree = dir / "tree";
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/7").c_str(), 0755);
    mkdir((tree + "/7/3").c_str(), 0755);
    writetile(tree + "/7/3/4.png", 32, false);
    // Level 7 is broken by this second size and level 8 by a file that is no PNG, so each refusal
    // can be reached on its own through --zoom.
    writetile(tree + "/7/3/5.png", 16, false); // another size in the same level
    mkdir((tree + "/8").c_str(), 0755);
    mkdir((tree + "/8/3").c_str(), 0755);
    writebytes(tree + "/8/3/4.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    std::string empty = dir / "empty";
    mkdir(empty.c_str(), 0755);
    // Zoom 31 is refused as a number, while 9 is a valid level that simply has no tiles. The two
    // pipe cases name no zoom, so the broken levels 7 and 8 are in play as well; the single line
    // of output must still be about the pipe.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "usage: karvo-mapconfig"},
        {{tree, "--bogus"}, "usage: karvo-mapconfig"},
        {{tree, "--screen", "100"}, "bad screen size"},
        {{tree, "--screen", "0x80"}, "bad screen size"},
        {{tree, "--screen", "100x-3"}, "bad screen size"},
        {{tree, "--zoom", "31"}, "bad zoom level"},
        {{tree, "--zoom", "9"}, "zoom 9: no tiles"},
        {{tree, "--zoom", "7"}, "other tiles are"},
        {{tree, "--zoom", "8"}, "is not a PNG file"},
        {{tree, "--gpsfifo", "/tmp/GPS.fifo"}, "capitals or blanks"},
        {{tree, "--gpsfifo", "/tmp/my gps"}, "capitals or blanks"},
        {{dir / "missing"}, "cannot read"},
        {{empty}, "no tiles under"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"karvo-mapconfig"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        // The arguments joined with blanks, so that a failure message shows which case it belongs
        // to.
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        EXPECT_NE(r.status, 0) << what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    }
    // Checked after all cases, so no run may have left a configuration for either broken level,
    // whatever its reason for stopping.
    EXPECT_FALSE(exists(tree + "/config-7.txt"));
    EXPECT_FALSE(exists(tree + "/config-8.txt"));
}

// ---------------------------------------------------------------------------------------
// karvo-mapconfig on the real tile trees beside the project

std::string realmaps()
{
    // Both trees must be present, or the result is empty and the tests that use it skip
    // themselves.
    std::string dir = std::string(KARVO_SOURCE_DIR) + "/../shared/maps";
    return exists(dir + "/usgs-whitney/12") && exists(dir + "/osm-carto/0") ? dir : "";
}

TEST(MapconfigRealTrees, UsgsWhitneyLevelsAreWhereTheMapSays)
{
    std::string maps = realmaps();
    // GTEST_SKIP leaves the test function, so nothing below runs without the trees.
    if (maps.empty())
        GTEST_SKIP() << "no real tile trees in " << KARVO_SOURCE_DIR << "/../shared/maps";
    // Zoom level, first tile column and row, columns, rows, as the trees' notes list them.
    const int levels[][5] = {{9, 86, 200, 2, 2},       {10, 174, 400, 2, 2},    {11, 350, 800, 2, 2},
                             {12, 700, 1600, 4, 2},    {13, 1402, 3200, 4, 2},  {14, 2806, 6400, 4, 4},
                             {15, 5614, 12800, 6, 6},  {16, 11228, 25600, 12, 10}};
    TempDir out;
    // One run writes the configurations of all levels; the loop then loads them one after another.
    Result r = run({"karvo-mapconfig", maps + "/usgs-whitney", "--out", out.path});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &l : levels) {
        std::string name = "config-" + std::to_string(l[0]) + ".txt";
        SCOPED_TRACE(name);
        readsettings(out / name);
        EXPECT_EQ(zoomlevel, l[0]);
        EXPECT_EQ(toplefttile_x, l[1]);
        EXPECT_EQ(toplefttile_y, l[2]);
        EXPECT_EQ(xtiles, l[3]);
        EXPECT_EQ(ytiles, l[4]);
        EXPECT_EQ(xtilesize, 256);
        EXPECT_STREQ(mapname, "usgs-whitney");
        // The area lies north of the equator and west of Greenwich, in one hemisphere each way, so
        // the degrees are compared as magnitudes.
        Errors e = calibrationerrors(true);
        EXPECT_LT(e.rows, 0.5);
        EXPECT_LT(e.columns, 0.01);
        EXPECT_NEAR(printederror(r.out, name), std::max(e.rows, e.columns), 0.011);
        // Every level shows the mountain, at 36.58 N 118.29 W, given as the viewer's
        // unsigned degrees.
        int x, y;
        // geotoxy uses the calibration just loaded. At zoom 9, longitude -118.29 is world column
        // 87.765 in tiles; less the first column 86 and times 256, that is close to pixel 452 of
        // 512.
        geotoxy(36.58, 118.29, &x, &y);
        EXPECT_GE(x, 0);
        EXPECT_LT(x, xtiles * xtilesize);
        EXPECT_GE(y, 0);
        EXPECT_LT(y, ytiles * ytilesize);
    }
}

TEST(MapconfigRealTrees, WholeWorldLevelsKeepSignedDegrees)
{
    std::string maps = realmaps();
    if (maps.empty())
        GTEST_SKIP() << "no real tile trees in " << KARVO_SOURCE_DIR << "/../shared/maps";
    TempDir out;
    Result r = run({"karvo-mapconfig", maps + "/osm-carto", "--out", out.path});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int z = 0; z <= 4; z++) {
        std::string name = "config-" + std::to_string(z) + ".txt";
        SCOPED_TRACE(name);
        readsettings(out / name);
        // The whole world has two to the power of the zoom tiles each way: one at zoom 0 and 16 at
        // zoom 4.
        EXPECT_EQ(xtiles, 1 << z);
        EXPECT_EQ(ytiles, 1 << z);
        EXPECT_EQ(toplefttile_x, 0);
        EXPECT_EQ(toplefttile_y, 0);
        // Across the equator and the meridian magnitudes would fold the map; the signed
        // degrees are exact in longitude and as good as a line can be in latitude.
        Errors e = calibrationerrors(false);
        EXPECT_LT(e.columns, 0.01);
        EXPECT_LT(e.rows, 0.6 * edgerowserror(false));
        EXPECT_NEAR(printederror(r.out, name), std::max(e.rows, e.columns), 0.011);
    }
    // The tool must also say in its output that such a map spans the equator.
    EXPECT_NE(r.out.find("spans the equator"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------
// karvo-demo-map

struct Level {
    // Here columns and rows are counts. The Level of the LevelConfig tests above holds first and
    // last tile numbers instead, and from this point on this one hides it inside the namespace.
    int zoom, x0, y0, columns, rows;
};

// Runs the demo map generator once and shares its output among the tests below. The setup does not
// judge the run, so each test first asserts that the stored status is 0. Whatever one test adds to
// the map folder is seen by those that run after it.
class DemoMap : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist before the generator runs, since the output path lies inside it.
        // Both objects live until the suite is torn down.
        dir = new TempDir;
        result = new Result(run({"karvo-demo-map", dir->path + "/map"}));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete result;
    }
    static std::string map() { return dir->path + "/map"; }

    // The grid of each level, from the files present.
    static std::vector<Level> levels()
    {
        std::vector<Level> out;
        for (int z : numberedentries(map())) {
            std::vector<int> xs = numberedentries(map() + "/" + std::to_string(z));
            // A numbered folder without column folders is no level and is left out.
            if (xs.empty())
                continue;
            // The grid is a first number and a count, which is right only without gaps. Columns 5,
            // 6 and 8 would read as three from 5, and opening the tiles of column 7 would then
            // fail in the test that visits the full grid.
            Level l{z, xs.front(), 0, (int)xs.size(), 0};
            std::vector<int> pngs;
            DIR *d = opendir((map() + "/" + std::to_string(z) + "/" + std::to_string(xs[0])).c_str());
            // Rows are taken from the first column only. atoi stops at the dot, so "12.png" gives
            // 12.
            while (struct dirent *e = d ? readdir(d) : nullptr)
                if (strstr(e->d_name, ".png"))
                    pngs.push_back(atoi(e->d_name));
            if (d)
                closedir(d);
            std::sort(pngs.begin(), pngs.end());
            // Without a picture in the first column, rows stays 0 and the check for several tiles
            // per level fails.
            if (!pngs.empty()) {
                l.y0 = pngs.front();
                l.rows = (int)pngs.size();
            }
            out.push_back(l);
        }
        return out;
    }

    // The web-map layout: zoom folder, column folder, then the row as the file name.
    static std::string tilepath(int z, int x, int y)
    {
        return map() + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
    }

    static TempDir *dir;
    static Result *result;
};

// Static members declared in the class need these definitions. They start out null and are set by
// SetUpTestSuite.
TempDir *DemoMap::dir;
Result *DemoMap::result;

TEST_F(DemoMap, LevelsCoverOneAreaInTheWebMapScheme)
{
    ASSERT_EQ(result->status, 0) << result->err;
    std::vector<Level> ls = levels();
    ASSERT_GE(ls.size(), 3u);
    int palette = 0, truecolour = 0;
    for (size_t i = 0; i < ls.size(); i++) {
        const Level &l = ls[i];
        SCOPED_TRACE("zoom " + std::to_string(l.zoom));
        EXPECT_GE(l.columns * l.rows, 4) << "several tiles per level";
        for (int x = l.x0; x < l.x0 + l.columns; x++)
            for (int y = l.y0; y < l.y0 + l.rows; y++) {
                // Opening each tile proves that the grid worked out by levels() has no gaps, since
                // a tile that is absent gives null and ends the test.
                gdImagePtr im = readpng(tilepath(l.zoom, x, y));
                ASSERT_NE(im, nullptr) << "tile " << x << "/" << y << " of a full grid";
                EXPECT_EQ(gdImageSX(im), 256);
                EXPECT_EQ(gdImageSY(im), 256);
                (gdImageTrueColor(im) ? truecolour : palette)++;
                gdImageDestroy(im);
            }
        // The next finer level is the same area: every tile split in four.
        if (i + 1 < ls.size()) {
            // Splitting a tile in four doubles both its numbers: column 5 becomes 10 and 11. Three
            // columns from 5 therefore turn into six from 10.
            EXPECT_EQ(ls[i + 1].zoom, l.zoom + 1);
            EXPECT_EQ(ls[i + 1].x0, 2 * l.x0);
            EXPECT_EQ(ls[i + 1].y0, 2 * l.y0);
            EXPECT_EQ(ls[i + 1].columns, 2 * l.columns);
            EXPECT_EQ(ls[i + 1].rows, 2 * l.rows);
        }
    }
    // The map must contain both kinds of PNG, palette and true colour, for the viewer to meet.
    EXPECT_GT(palette, 0);
    EXPECT_GT(truecolour, 0);
}

TEST_F(DemoMap, FeaturesLineUpAcrossZoomLevels)
{
    ASSERT_EQ(result->status, 0) << result->err;
    std::vector<Level> ls = levels();
    ASSERT_GE(ls.size(), 2u);
    // Keeps each tile open after its first use, because neighbouring samples fall into the same
    // file. The map owns the images and they are freed at the end of the test.
    std::map<std::string, gdImagePtr> cache;
    // The colour at a place given as a fraction of the coarsest level's area.
    auto colourat = [&](const Level &l, double u, double v) {
        // The same fraction lands on the same place at each level. With u = 0.0125, four columns
        // give pixel 12 and eight columns give pixel 25.
        long x = (long)(u * l.columns * 256), y = (long)(v * l.rows * 256);
        std::string path = tilepath(l.zoom, l.x0 + (int)(x / 256), l.y0 + (int)(y / 256));
        // The reference points into the cache: a path seen for the first time creates a null
        // entry, which the line below fills.
        gdImagePtr &im = cache[path];
        if (!im)
            im = readpng(path);
        int c = gdImageGetPixel(im, (int)(x % 256), (int)(y % 256));
        // gdImageRed and its companions work for palette and true-colour images alike, so tiles of
        // different kinds compare by real colour and not by palette index.
        return (gdImageRed(im, c) << 16) | (gdImageGreen(im, c) << 8) | gdImageBlue(im, c);
    };
    for (size_t i = 0; i + 1 < ls.size(); i++) {
        int same = 0, samples = 0;
        std::set<int> colours;
        for (int a = 0; a < 40; a++)
            for (int b = 0; b < 30; b++) {
                // The centres of a 40 by 30 raster, which keeps samples off the outer edges and
                // both fractions below 1. Of these 1200 samples more than 1020 must agree.
                double u = (a + 0.5) / 40, v = (b + 0.5) / 30;
                int coarse = colourat(ls[i], u, v);
                colours.insert(coarse);
                same += coarse == colourat(ls[i + 1], u, v);
                samples++;
            }
        // Land and water cover most of the map and must agree; lines, labels and the
        // grid differ in width from level to level.
        EXPECT_GT(same, samples * 85 / 100) << "zoom " << ls[i].zoom << " and " << ls[i + 1].zoom;
        // A map of one flat colour would agree everywhere and pass the check above, so at least
        // three colours are asked for.
        EXPECT_GE(colours.size(), 3u) << "a map, not a plain colour";
    }
    for (auto &entry : cache)
        if (entry.second)
            gdImageDestroy(entry.second);
}

TEST_F(DemoMap, WalkAndSavedPositionLieOnTheMap)
{
    ASSERT_EQ(result->status, 0) << result->err;
    // This writes the configurations into the shared map folder. levels() is not disturbed by
    // them, because it looks only at names made of digits.
    Result r = run({"karvo-mapconfig", map()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Level> ls = levels();
    ASSERT_FALSE(ls.empty());
    // The levels are in ascending order, so the last is the finest, where a step of the walk
    // covers the most pixels.
    readsettings(map() + "/config-" + std::to_string(ls.back().zoom) + ".txt");
    int width = xtiles * xtilesize, height = ytiles * ytilesize;

    std::vector<std::string> log = splitlines(slurp(map() + "/track.nmea"));
    ASSERT_GE(log.size(), 10u);
    // -1 marks that there is no previous position yet, so the first sentence does not count as a
    // move.
    int previousx = -1, previousy = -1, moves = 0;
    for (const std::string &sentence : log) {
        SCOPED_TRACE(sentence);
        ASSERT_GE(sentence.size(), 6u);
        ASSERT_EQ(sentence.back(), '\r') << "NMEA lines end in CR LF";
        // The checksum: two hex digits, the XOR of everything between "$" and "*".
        size_t star = sentence.find('*');
        ASSERT_NE(star, std::string::npos);
        unsigned sum = 0;
        // Starts after the "$" and stops before the "*", neither of which belongs to the sum.
        for (size_t k = 1; k < star; k++)
            sum ^= (unsigned char)sentence[k];
        EXPECT_EQ(strtoul(sentence.substr(star + 1, 2).c_str(), nullptr, 16), sum);
        // Latitude ddmm.mmmm N, longitude dddmm.mmmm E or W, exactly four decimals.
        std::vector<std::string> f;
        size_t at = 0;
        // Collects the text in front of each comma. What follows the last comma is not added, so
        // f[6] exists only when the sentence has at least seven commas.
        for (size_t comma; (comma = sentence.find(',', at)) != std::string::npos; at = comma + 1)
            f.push_back(sentence.substr(at, comma - at));
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[0], "$GPRMC");
        EXPECT_EQ(f[2], "A");
        // Nine characters with the point at index 4 leave exactly four decimals; the longitude has
        // one more digit of degrees, so ten with the point at index 5.
        EXPECT_EQ(f[3].size(), 9u);
        EXPECT_EQ(f[3].find('.'), 4u);
        EXPECT_TRUE(f[4] == "N" || f[4] == "S");
        EXPECT_EQ(f[5].size(), 10u);
        EXPECT_EQ(f[5].find('.'), 5u);
        EXPECT_TRUE(f[6] == "E" || f[6] == "W");

        double lon, lat;
        // The order of arguments differs between the two calls: the NMEA reader fills longitude
        // first, while geotoxy takes latitude first.
        ASSERT_EQ(process_nmea_rmc(sentence.c_str(), &lon, &lat), 0);
        int x, y;
        geotoxy(lat, lon, &x, &y);
        EXPECT_GE(x, 0);
        EXPECT_LT(x, width);
        EXPECT_GE(y, 0);
        EXPECT_LT(y, height);
        // Counts a sentence as a move when its pixel differs from the one before in either
        // direction.
        moves += (previousx >= 0 && (x != previousx || y != previousy));
        previousx = x;
        previousy = y;
    }
    EXPECT_GT(moves, (int)log.size() / 2) << "a walk, not a standstill";

    double lat = 0, lon = 0;
    // The saved position is two numbers, latitude and then longitude, and both must be read.
    ASSERT_EQ(sscanf(slurp(map() + "/geopos.txt").c_str(), "%lf %lf", &lat, &lon), 2);
    int x, y;
    geotoxy(lat, lon, &x, &y);
    // Strictly greater than 0, so the saved position has to lie inside the map and not on its top
    // or left edge.
    EXPECT_GT(x, 0);
    EXPECT_LT(x, width);
    EXPECT_GT(y, 0);
    EXPECT_LT(y, height);
}

TEST_F(DemoMap, ExampleScriptsAreCopiedAndTheScreenshotScriptSavesAFrame)
{
    ASSERT_EQ(result->status, 0) << result->err;
    for (const char *name : {"watchdog.sh", "screenshot.sh"}) {
        struct stat st;
        ASSERT_EQ(stat((map() + "/" + name).c_str(), &st), 0) << name;
        // A copied script must keep the owner's execute permission, or it could not be started by
        // its path as happens below.
        EXPECT_TRUE(st.st_mode & S_IXUSR) << name;
        EXPECT_EQ(slurp(map() + "/" + name), slurp(std::string(KARVO_SOURCE_DIR) + "/demo/" + name)) << name;
    }
    // The script as the viewer runs it: in the map folder, with the flush number, the
    // screen file and mode from the environment and karvo-fb2png on the PATH.
    TempDir run;
    // The vector starts zeroed, so only the high bytes need setting: 00 F8 is 0xF800 with the low
    // byte first, full red.
    std::vector<unsigned char> screen(6 * 5 * 2);
    for (size_t i = 0; i < screen.size(); i += 2)
        screen[i + 1] = 0xF8; // red
    writebytes(run / "screen.raw", screen);
    // In this test, run is the name of the folder and hides the helper of that name. The script is
    // started through startprogram, which also takes the working folder and the environment.
    ChildSetup setup;
    setup.dir = run.path;
    // The folder of the built programs comes first in PATH, so its karvo-fb2png is found before
    // any other. The old PATH stays behind it for the shell's usual commands.
    setup.env = {"KARVO_FBDEV=" + run / "screen.raw", "KARVO_FB_MODE=6x5",
                 "PATH=" + std::string(KARVO_BIN_DIR) + ":" + getenv("PATH")};
    ASSERT_EQ(waitchild(startprogram({map() + "/screenshot.sh", "7"}, setup), 1e9), 0);
    // The argument 7 turns up in the file name, and the picture lands in the script's working
    // folder, not beside the script.
    gdImagePtr im = readpng(run / "frame-7.png");
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(gdImageSX(im), 6);
    EXPECT_EQ(gdImageSY(im), 5);
    // The last pixel of the last row is red only if the whole frame was converted with the right
    // width and height.
    EXPECT_EQ(gdImageGetTrueColorPixel(im, 5, 4) & 0xFFFFFF, 0xFF0000);
    gdImageDestroy(im);
}

} // namespace
