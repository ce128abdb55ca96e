// The GPS line reader and the $GPRMC parser: one read of the FIFO (here a file that gives
// the same bytes on every open) must yield a line that fits its buffer, and the parser
// must take any text, also one longer than its work buffer.
#include "config/settings.h"
#include "geo/nmea.h"
#include "scratch.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/gps.fifo";
    writeinput(path.c_str(), data, size);
    snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", path.c_str());
    char line[256];
    double lon = 0.0, lat = 0.0;
    if (readgpsfifo(line) == 0) {
        if (strlen(line) >= sizeof line)
            abort();
        process_nmea_rmc(line, &lon, &lat);
    }
    std::string text((const char *)data, size);
    process_nmea_rmc(text.c_str(), &lon, &lat);
    process_latitude(text.c_str(), &lat);
    process_longitude(text.c_str(), &lon);
    return 0;
}
