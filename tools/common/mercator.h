// Spherical Web Mercator, the projection of the standard web-map tile tree Z/X/Y.png
// (x from the antimeridian eastwards, y from the north). worldsize is the width of the
// whole world in the unit of the coordinate: tile numbers (2^zoom) or pixels (tile size
// × 2^zoom).
#pragma once
#include <cmath>

inline double mercatorlon(double worldx, double worldsize)
{
    return worldx / worldsize * 360.0 - 180.0;
}

inline double mercatorlat(double worldy, double worldsize)
{
    return std::atan(std::sinh(M_PI * (1.0 - 2.0 * worldy / worldsize))) * 180.0 / M_PI;
}

inline double mercatorx(double lon, double worldsize)
{
    return (lon + 180.0) / 360.0 * worldsize;
}

inline double mercatory(double lat, double worldsize)
{
    double r = lat * M_PI / 180.0;
    return (1.0 - std::asinh(std::tan(r)) / M_PI) / 2.0 * worldsize;
}
