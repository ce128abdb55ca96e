/*
 * Picks one point for an open archive by trying the places it states in order and taking the first
 * that passes the range checks. archivecentre chooses the reader by kind: one parses metadata text
 * through readnumbers, the other scales the header's integers. The outputs are written only when
 * the result is true.
 */
#include "archivecentre.h"

#include "archive.h"
#include "mbtiles.h"
#include "pmtiles.h"

#include <cmath>
#include <cstdlib>
#include <string>

// n numbers separated by commas (blanks allowed around them), each finite. The program
// never calls setlocale, so strtod reads the point as the decimal separator.
static bool readnumbers(const std::string &text, int n, double *v)
{
    const char *p = text.c_str();
    for (int i = 0; i < n; i++) {
        char *end;
        v[i] = strtod(p, &end);
        // strtod leaves end at p when it finds no number, and it accepts "inf" and "nan", which
        // isfinite turns away.
        if (end == p || !std::isfinite(v[i]))
            return false;
        while (*end == ' ')
            end++;
        // Text after the last number is not looked at, so "10.5,59.9,12" read with n = 2 gives
        // 10.5 and 59.9.
        if (i < n - 1 && *end != ',')
            return false;
        p = end + 1;
    }
    return true;
}

static bool onearth(double lon, double lat)
{
    return lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90;
}

static bool mbtilescentre(double *lon, double *lat)
{
    std::string text;
    double v[4];
    if (mbtmetadata("center", &text) && readnumbers(text, 2, v) && onearth(v[0], v[1])) {
        *lon = v[0];
        *lat = v[1];
        return true;
    }
    // Also tried when "center" is there but unusable. West must be less than east, so a box across
    // the 180th meridian gives no centre.
    if (mbtmetadata("bounds", &text) && readnumbers(text, 4, v) && onearth(v[0], v[1]) && onearth(v[2], v[3]) &&
        v[0] < v[2] && v[1] < v[3]) {
        *lon = (v[0] + v[2]) / 2;
        *lat = (v[1] + v[3]) / 2;
        return true;
    }
    return false;
}

static bool pmtilescentre(double *lon, double *lat)
{
    const PmtHeader &h = pmtheader();
    if (h.minlon == 0 && h.minlat == 0 && h.maxlon == 0 && h.maxlat == 0)
        return false;
    // The header counts ten-millionths of a degree: 105000000 is 10.5.
    double w = h.minlon / 1e7, s = h.minlat / 1e7, e = h.maxlon / 1e7, n = h.maxlat / 1e7;
    double clon = h.centrelon / 1e7, clat = h.centrelat / 1e7;
    if (!onearth(w, s) || !onearth(e, n) || w >= e || s >= n)
        return false;
    // Both coordinates fall back together: a box from 10 to 12 east with its centre at 0 gives 11.
    bool inside = clon >= w && clon <= e && clat >= s && clat <= n;
    *lon = inside ? clon : (w + e) / 2;
    *lat = inside ? clat : (s + n) / 2;
    return true;
}

bool archivecentre(int kind, double *lon, double *lat)
{
    if (kind == ARCHIVE_MBTILES)
        return mbtilescentre(lon, lat);
    if (kind == ARCHIVE_PMTILES)
        return pmtilescentre(lon, lat);
    return false;
}
