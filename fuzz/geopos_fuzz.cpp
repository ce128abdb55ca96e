// The position file reader on any file, and the way from the numbers it gives to a map
// pixel, which must be an int whatever the numbers are.
#include "config/settings.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enterscratch();
    writeinput("geopos.txt", data, size);
    double lat = -1.0, lon = -1.0;
    debug = size > 0 && data[0] == '4';
    int result = readgeoposfile(&lat, &lon);
    if (result != 0 && (lat != 0.0 || lon != 0.0))
        abort(); // an unreadable file gives the origin
    // A narrow calibration: small differences of degrees become huge pixel numbers.
    cali_x1 = 0;
    cali_y1 = 0;
    cali_lat1 = 50.0;
    cali_long1 = 10.0;
    cali_x2 = 1000;
    cali_y2 = 1000;
    cali_lat2 = 49.999999;
    cali_long2 = 10.000001;
    int x = 0, y = 0;
    geotoxy(lat, lon, &x, &y);
    return 0;
}
