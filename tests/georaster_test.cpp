// The README's route from a scan to a map folder, end to end with Debian's GDAL tools: a
// scan georeferenced from its corners, made an MBTiles archive, imported by
// karvo-maptiles. A meridian and a parallel drawn on the scan must lie within a pixel of
// where each level's calibration puts them, and the ground outside the scan shows the
// background the import was given.
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// The scan: 1000 × 800 pixels from 11.0 E to 11.2 E and from 48.1 N down to 48.0 N, white
// with a black column (the meridian) and a black row (the parallel).
const int SCANW = 1000, SCANH = 800, MERIDIANCOL = 250, PARALLELROW = 320;
const double WEST = 11.0, EAST = 11.2, NORTH = 48.1, SOUTH = 48.0;
// Their middles in degrees, half a pixel in.
const double meridian = WEST + (MERIDIANCOL + 0.5) * (EAST - WEST) / SCANW;
const double parallel = NORTH - (PARALLELROW + 0.5) * (NORTH - SOUTH) / SCANH;

std::map<std::string, double> readconfig(const std::string &path)
{
    std::map<std::string, double> keys;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line[0] != '#' && eq != std::string::npos)
            keys[line.substr(0, eq)] = atof(line.c_str() + eq + 1);
    }
    return keys;
}

struct Level {
    std::string dir;
    std::map<std::string, double> c;

    // The calibration's two-point model, as the viewer maps degrees to map pixels.
    double column(double lon) const
    {
        return c.at("cali_x1") + (lon - c.at("cali_long1")) * (c.at("cali_x2") - c.at("cali_x1")) /
                                     (c.at("cali_long2") - c.at("cali_long1"));
    }
    double row(double lat) const
    {
        return c.at("cali_y1") + (lat - c.at("cali_lat1")) * (c.at("cali_y2") - c.at("cali_y1")) /
                                     (c.at("cali_lat2") - c.at("cali_lat1"));
    }
    // The brightness (0 to 765) of map pixel (x, y), or -1 outside the tiles written.
    int brightness(int x, int y) const
    {
        int size = (int)c.at("xtilesize");
        std::string tile = dir + "/" + std::to_string((int)c.at("zoomlevel")) + "/" +
                           std::to_string((int)c.at("toplefttile_x") + x / size) + "/" +
                           std::to_string((int)c.at("toplefttile_y") + y / size) + ".png";
        gdImagePtr im = readpng(tile);
        if (!im)
            return -1;
        int p = gdImageGetTrueColorPixel(im, x % size, y % size);
        gdImageDestroy(im);
        return gdTrueColorGetRed(p) + gdTrueColorGetGreen(p) + gdTrueColorGetBlue(p);
    }
};

} // namespace

TEST(GeoRaster, AScanGeoreferencedByItsCornersBecomesAMapWhoseCalibrationHoldsItsLines)
{
    if (!succeeds({"/bin/sh", "-c", "command -v gdal_translate && command -v gdaladdo"}))
        GTEST_SKIP() << "no GDAL tools here (Debian: gdal-bin)";
    TempDir dir("georaster");
    writepng(dir / "scan.png", SCANW, SCANH, false,
             [](int x, int y) { return x == MERIDIANCOL || y == PARALLELROW ? 0x000000u : 0xFFFFFFu; });
    const std::vector<std::vector<std::string>> steps = {
        {"gdal_translate", "-q", "-a_srs", "EPSG:4326", "-a_ullr", "11.0", "48.1", "11.2", "48.0",
         dir / "scan.png", dir / "scan.tif"},
        {"gdal_translate", "-q", "-of", "MBTiles", dir / "scan.tif", dir / "scan.mbtiles"},
        {"gdaladdo", "-q", "-r", "average", dir / "scan.mbtiles", "2", "4"},
    };
    for (const auto &step : steps) {
        std::vector<std::string> args = {"/usr/bin/env"};
        args.insert(args.end(), step.begin(), step.end());
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << step[0] << ": " << r.err;
    }
    // As the README imports it, the ground outside the scan white; and without the option,
    // where that ground is black (GDAL leaves the colour under its transparent pixels black).
    Result r = run({"karvo-maptiles", dir / "scan.mbtiles", dir / "map", "--background", "ffffff"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result plain = run({"karvo-maptiles", dir / "scan.mbtiles", dir / "plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    int levels = 0, outside = 0;
    for (int z = 0; z <= 22; z++) {
        std::string config = dir / ("map/config-" + std::to_string(z) + ".txt");
        if (!exists(config))
            continue;
        levels++;
        Level level{dir / "map", readconfig(config)};
        // West of the scan, clear of the pixels that its edge mixes in.
        int west = (int)std::floor(level.column(WEST)) - 3, middle = (int)level.row(48.05);
        if (west >= 0) {
            outside++;
            EXPECT_EQ(level.brightness(west, middle), 765) << "zoom " << z << ": outside the scan";
            EXPECT_EQ((Level{dir / "plain", readconfig(dir / ("plain/config-" + std::to_string(z) + ".txt"))}
                           .brightness(west, middle)),
                      0)
                << "zoom " << z << ": outside the scan without --background";
        }
        // Each line looked for across itself, in the middle of the other one's half.
        const struct {
            const char *what;
            bool vertical;
            double at, across;
        } lines[] = {{"meridian", true, level.column(meridian), level.row(48.03)},
                     {"parallel", false, level.row(parallel), level.column(11.15)}};
        for (const auto &l : lines) {
            // A coarse level averages the line with the white beside it: still the darkest.
            int expected = (int)std::floor(l.at), darkest = 0, least = 766;
            for (int d = -4; d <= 4; d++) {
                int b = l.vertical ? level.brightness(expected + d, (int)l.across)
                                   : level.brightness((int)l.across, expected + d);
                if (b >= 0 && b < least) {
                    least = b;
                    darkest = d;
                }
            }
            EXPECT_LT(least, 700) << "zoom " << z << ": no " << l.what << " near map pixel " << l.at;
            EXPECT_LE(std::abs(darkest), 1) << "zoom " << z << ": the " << l.what << " lies "
                                            << darkest << " pixels from where the calibration puts it";
        }
    }
    EXPECT_GE(levels, 3) << r.out;
    EXPECT_GE(outside, 1) << "no level has ground outside the scan";
}
