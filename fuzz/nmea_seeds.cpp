// Seeds of nmea_fuzz: receiver output with fixes, void fixes and broken sentences.
#include "seeds.h"

// Builds a fixed list of short texts, some cut off or malformed, and registers it through a static
// hook, so that the seed program can write each string to a file of its own.
static Seeds nmeaseeds()
{
    const std::string fix = "$GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A";
    std::string many = "$GPRMC";
    // Gives the sentence name and 40 one-digit fields, 6 + 40 * 2 = 86 characters.
    for (int i = 0; i < 40; i++)
        many += ",1";
    return {
        "12,A*1F\r\n" + fix + "\r\n$GPGGA,1",
        "xyz\n$GPRMC,123519,A,4807.0380,N,01131.0000,E\n",
        "x\n$GPRMC,123519,V,,,,,,,230394,,,N*6A\r\n\n",
        "x\n$GPRMC,081836,A,3352.1280,S,15112.5580,E,000.0,360.0,130998,011.3,E*62\r\n\n",
        "x\n$GPRMC,123519,A,4807.038,N,01131.000,E\n\n",
        "x\n" + many + "\n\n",
        "x\n$GNRMC,123519,A,4807.0380,N,01131.0000,E\n\n",
        "no line feed at all",
    };
}

KARVO_FUZZ_SEEDS(nmea_fuzz, nmeaseeds);
