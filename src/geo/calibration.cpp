// Map pixels to latitude and longitude and back, from the two calibration points of the
// configuration. The coefficients are formed again on every call, in a fixed order, so
// that a changed setting takes effect at once and results agree to the last bit.
#include "geo/calibration.h"

#include <cmath>

#include "config/settings.h"

// Bound for a column or row that does not fit an int. It leaves room for the caller to
// subtract half a screen (at most INT_MAX / 2) without overflow.
static const double PIXEL_LIMIT = 1000000000.0;

struct Coefficients {
    double sx; // degrees of longitude per map column
    double sy; // degrees of latitude per map row
    double oy; // latitude of map row 0
    double ox; // longitude of map column 0
};

static Coefficients coefficients();
static int quotienttopixel(double q);

int xytogeo(int x, int y, double *lat, double *lon)
{
    Coefficients c = coefficients();
    *lat = c.oy + c.sy * (double)y;
    *lon = c.ox + c.sx * (double)x;
    return 0;
}

int geotoxy(double lat, double lon, int *x, int *y)
{
    Coefficients c = coefficients();
    *x = quotienttopixel((lon - c.ox) / c.sx);
    *y = quotienttopixel((lat - c.oy) / c.sy);
    return 0;
}

static Coefficients coefficients()
{
    // The pixel differences are taken wide: absurd calibration columns near the int
    // limits must not overflow; for all others the difference is the same.
    long long dx = (long long)cali_x2 - (long long)cali_x1;
    long long dy = (long long)cali_y2 - (long long)cali_y1;
    Coefficients c;
    c.sx = (cali_long2 - cali_long1) / (double)dx;
    c.sy = (cali_lat2 - cali_lat1) / (double)dy;
    c.oy = cali_lat1 - c.sy * (double)cali_y1;
    c.ox = cali_long1 - c.sx * (double)cali_x1;
    return c;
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
        return (int)PIXEL_LIMIT;
    if (q < -PIXEL_LIMIT)
        return -(int)PIXEL_LIMIT;
    return (int)q;
}
