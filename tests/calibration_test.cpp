// Map pixels to degrees and back through the two calibration points of a configuration.
#include <cmath>
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "config/settings.h"
#include "geo/calibration.h"
#include "calibrationpoints.h"

namespace {

// Points given as (x, y, latitude, longitude).
const Calibration UNIT_GRID = {0, 0, 50.0, 10.0, 1000, 1000, 49.0, 11.0};
const Calibration CITY = {120, 80, 52.52, 13.36, 340, 230, 52.50, 13.41};
const Calibration ABSENT = {0, 0, 0.0, 0.0, 0, 0, 0.0, 0.0};
const Calibration SAME_LONGITUDE = {100, 100, 50.0, 10.0, 200, 200, 49.0, 10.0};
const Calibration SAME_LATITUDE = {100, 100, 50.0, 10.0, 200, 200, 50.0, 11.0};
const Calibration SAME_COLUMN = {100, 100, 50.0, 10.0, 100, 200, 49.0, 11.0};
// 1e-12 degrees over 1000 columns is 1e-15 degrees per column, so longitude 11 lies about 1e15
// columns to the east, far beyond an int.
const Calibration HAIR_SLOPE = {0, 0, 50.0, 10.0, 1000, 1000, 49.0, 10.000000000001};

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Both forms: by the configured calibration and by points given.
TEST(Calibration, PixelsBecomeDegreesBitForBit)
{
    struct Case {
        const char *name;
        Calibration c;
        int x, y;
        double lat, lon;
    } cases[] = {
        {"unit grid, inner point", UNIT_GRID, 500, 250, 49.75, 10.5},
        {"city map, calibration point 1", CITY, 120, 80, 52.52, 13.36},
        {"unit grid, origin", UNIT_GRID, 0, 0, 50.0, 10.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        setcalibration(k.c);
        double lat = -1, lon = -1;
        EXPECT_EQ(0, xytogeo(k.x, k.y, &lat, &lon));
        // EXPECT_EQ compares doubles with ==, so a difference in the last bit fails; reordering
        // the arithmetic can be enough to cause one.
        EXPECT_EQ(k.lat, lat);
        EXPECT_EQ(k.lon, lon);
        // With the configured calibration gone, pixeltogeo can reach the expected degrees only
        // through the points passed to it.
        setcalibration(ABSENT);
        lat = lon = -1;
        pixeltogeo(k.c, k.x, k.y, &lat, &lon);
        EXPECT_EQ(k.lat, lat);
        EXPECT_EQ(k.lon, lon);
    }
}

TEST(Calibration, DegreesBecomePixelsByTruncation)
{
    struct Case {
        const char *name;
        Calibration c;
        double lat, lon;
        int x, y;
    } cases[] = {
        {"unit grid round trip", UNIT_GRID, 49.75, 10.5, 500, 250},
        // 119.99999999999858 and 79.99999999997868 truncate, they do not round
        {"city map, calibration point 1", CITY, 52.52, 13.36, 119, 79},
        {"west of column 0", CITY, 52.53, 13.30, -143, 5},
        {"no calibration", ABSENT, 48.1173, 11.516666666666667, 0, 0},
        {"no GPS fix", CITY, NaN, NaN, 0, 0},
        {"same longitude, east of it", SAME_LONGITUDE, 49.5, 10.5, INT_MAX / 2, 150},
        {"same longitude, west of it", SAME_LONGITUDE, 49.5, 9.5, -(INT_MAX / 2), 150},
        {"same longitude, on it", SAME_LONGITUDE, 49.5, 10.0, 0, 150},
        {"same latitude, north of it", SAME_LATITUDE, 51.0, 10.5, 150, INT_MAX / 2},
        {"same column", SAME_COLUMN, 49.5, 10.5, 0, 150},
        {"slope too small for an int", HAIR_SLOPE, 49.5, 11.0, INT_MAX / 2, 500},
        // Near the right edge of the widest map: the pixel itself, not the clamp.
        {"column 1 050 000 000", UNIT_GRID, 49.75, 1050010.0005, 1050000000, 250},
    };
    // Longitude 13.30 is 0.06 degrees west of CITY's first point, which is 264 columns, so the
    // exact column is 120 - 264 = -144; the computed value falls just short of it and truncation
    // toward zero gives -143. Longitude 1050010.0005 is column 1050000000.5, still below INT_MAX /
    // 2 = 1073741823, so it is cut to 1050000000 and not clamped. An axis without a usable scale
    // gives 0 or the clamp, while the other axis is still computed.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        setcalibration(k.c);
        int x = -7, y = -7;
        EXPECT_EQ(0, geotoxy(k.lat, k.lon, &x, &y));
        EXPECT_EQ(k.x, x);
        EXPECT_EQ(k.y, y);
    }
}

TEST(Calibration, EachAxisDependsOnItsOwnCoordinateOnly)
{
    setcalibration(CITY);
    double lat0, lon0;
    xytogeo(0, 0, &lat0, &lon0);
    // One input moves while the other stays 0, and the result must equal that of pixel (0, 0)
    // exactly, also left of the map and far beyond it.
    for (int v : {-500, 1, 37, 1000, 123456}) {
        SCOPED_TRACE(v);
        double lat, lon;
        xytogeo(v, 0, &lat, &lon);
        EXPECT_EQ(lat0, lat) << "latitude moved with the column";
        xytogeo(0, v, &lat, &lon);
        EXPECT_EQ(lon0, lon) << "longitude moved with the row";
    }
}

TEST(Calibration, AbsentCalibrationGivesNoPosition)
{
    setcalibration(ABSENT);
    double lat = 0, lon = 0;
    // The return value is 0 here as well, so a caller has to look at the NaN outputs to learn that
    // there is no position.
    EXPECT_EQ(0, xytogeo(240, 136, &lat, &lon));
    EXPECT_TRUE(std::isnan(lat));
    EXPECT_TRUE(std::isnan(lon));
}

TEST(Calibration, ChangedSettingsTakeEffectAtOnce)
{
    setcalibration(UNIT_GRID);
    int x, y;
    geotoxy(49.75, 10.5, &x, &y);
    ASSERT_EQ(500, x);
    // Writing the global directly, without setcalibration, must be enough, so geotoxy cannot keep
    // a scale from an earlier call: 0.5 degrees at 0.002 per column is 250.
    cali_long2 = 12.0; // twice the longitude per column
    geotoxy(49.75, 10.5, &x, &y);
    EXPECT_EQ(250, x);
    EXPECT_EQ(250, y);
}

} // namespace
