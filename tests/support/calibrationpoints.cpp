// The configured calibration set from one value.
#include "calibrationpoints.h"

#include "config/settings.h"

void setcalibration(const Calibration &c)
{
    cali_x1 = c.x1;
    cali_y1 = c.y1;
    cali_lat1 = c.lat1;
    cali_long1 = c.long1;
    cali_x2 = c.x2;
    cali_y2 = c.y2;
    cali_lat2 = c.lat2;
    cali_long2 = c.long2;
}
