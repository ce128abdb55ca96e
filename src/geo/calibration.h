// The two-point calibration: longitude linear in the map column, latitude in the map row.
#pragma once

// The two calibration points of a configuration, as (x, y, latitude, longitude).
struct CalibrationPoints {
    int x1, y1;
    double lat1, long1;
    int x2, y2;
    double lat2, long2;
};

// By the configured calibration (cali_x1 ... cali_long2).
int xytogeo(int x, int y, double *lat, double *lon);
int geotoxy(double lat, double lon, int *x, int *y);

// By the points given, for a configuration the process has not loaded.
void pixeltogeo(const CalibrationPoints &points, int x, int y, double *lat, double *lon);
