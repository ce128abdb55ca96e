// The two calibration points of a configuration as one value, for tests that try several.
#pragma once

struct Calibration {
    int x1, y1;
    double lat1, long1;
    int x2, y2;
    double lat2, long2;
};

// Makes c the configured calibration (cali_x1 ... cali_long2).
void setcalibration(const Calibration &c);
