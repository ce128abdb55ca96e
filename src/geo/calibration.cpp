// Map pixels to latitude and longitude and back, from the two calibration points of the
// configuration. The coefficients are formed again on every call, in a fixed order, so
// that a changed setting takes effect at once and results agree to the last bit.
#include "geo/calibration.h"

#include <climits>
#include <cmath>

#include "config/settings.h"

// Bound for a column or row that does not fit an int: INT_MAX / 2 still holds every pixel
// of the largest map the start accepts, and leaves room for the caller to subtract half a
// screen (at most INT_MAX / 2 again) without overflow, which the int range itself would not.
static const int PIXEL_LIMIT = INT_MAX / 2;

struct Coefficients {
    double sx; // degrees of longitude per map column
    double sy; // degrees of latitude per map row
    double oy; // latitude of map row 0
    double ox; // longitude of map column 0
};

static Coefficients coefficients(const CalibrationPoints &p);
static CalibrationPoints configured();
static int quotienttopixel(double q);

int xytogeo(int x, int y, double *lat, double *lon)
{
    pixeltogeo(configured(), x, y, lat, lon);
    return 0;
}

void pixeltogeo(const CalibrationPoints &points, int x, int y, double *lat, double *lon)
{
    Coefficients c = coefficients(points);
    *lat = c.oy + c.sy * (double)y;
    *lon = c.ox + c.sx * (double)x;
}

int geotoxy(double lat, double lon, int *x, int *y)
{
    Coefficients c = coefficients(configured());
    *x = quotienttopixel((lon - c.ox) / c.sx);
    *y = quotienttopixel((lat - c.oy) / c.sy);
    return 0;
}

static Coefficients coefficients(const CalibrationPoints &p)
{
    // The pixel differences are taken wide: absurd calibration columns near the int
    // limits must not overflow; for all others the difference is the same.
    long long dx = (long long)p.x2 - (long long)p.x1;
    long long dy = (long long)p.y2 - (long long)p.y1;
    Coefficients c;
    c.sx = (p.long2 - p.long1) / (double)dx;
    c.sy = (p.lat2 - p.lat1) / (double)dy;
    c.oy = p.lat1 - c.sy * (double)p.y1;
    c.ox = p.long1 - c.sx * (double)p.x1;
    return c;
}

static CalibrationPoints configured()
{
    return {cali_x1, cali_y1, cali_lat1, cali_long1, cali_x2, cali_y2, cali_lat2, cali_long2};
}

// Truncation toward zero, not rounding. Without calibration (or without a GPS fix) the
// quotient is not a number and gives 0. Two calibration points on one column, row,
// latitude or longitude give infinite or huge quotients; those are clamped to
// ±PIXEL_LIMIT, far off the map, where the map loop's clamping takes over.
static int quotienttopixel(double q)
{
    if (std::isnan(q))
        return 0;
    if (q > PIXEL_LIMIT)
        return PIXEL_LIMIT;
    if (q < -PIXEL_LIMIT)
        return -PIXEL_LIMIT;
    return (int)q;
}
