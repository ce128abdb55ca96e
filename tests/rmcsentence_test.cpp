// The $GPRMC sentences the tools write, read back by the viewer's own parser.
#include "geo/nmea.h"
#include "rmcsentence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(RmcSentence, TheViewerReadsBackThePositionAndTheChecksumHolds)
{
    struct Case {
        const char *name;
        RmcFix fix;
        const char *fields; // the time, latitude and longitude fields as written
    } cases[] = {
        {"demo walk", {9 * 3600 + 30 * 60 + 5, 47.931033, 11.293945, 2.7, 84.5, "120625"},
         "093005.00,A,4755.8620,N,01117.6367,E,2.7,84.5,120625"},
        {"western map, unsigned", {12 * 3600 + 45, 36.5847, 118.306274, 0.0, 0.0, "010125"},
         "120045.00,A,3635.0820,N,11818.3764,E,0.0,0.0,010125"},
        // 59.99997 minutes are the next whole degree, not the invalid "60.0000".
        {"minute carried", {0, 47.9999995, 8.9999995, 0.0, 0.0, "010125"},
         "000000.00,A,4800.0000,N,00900.0000,E,0.0,0.0,010125"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = rmcsentence(c.fix);
        // The prefix "$GPRMC," is 7 characters long, so the comparison covers it and the listed
        // fields and leaves out whatever follows the date.
        EXPECT_EQ(s.substr(0, 7 + strlen(c.fields)), std::string("$GPRMC,") + c.fields);
        // The end of the checksum loop is size() - 5 in unsigned arithmetic, which would wrap to a
        // huge bound on a shorter sentence.
        ASSERT_GE(s.size(), 5u);
        EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
        unsigned char sum = 0;
        // The sum is the XOR of the characters between '$' and '*'; the last five characters are
        // '*', two hex digits, CR and LF.
        for (size_t i = 1; i < s.size() - 5; i++)
            sum ^= (unsigned char)s[i];
        char tail[8];
        snprintf(tail, sizeof tail, "*%02X\r\n", sum);
        EXPECT_EQ(s.substr(s.size() - 5), tail);
        double lat = 0, lon = 0;
        ASSERT_EQ(process_nmea_rmc(s.c_str(), &lon, &lat), 0);
        // The fourth decimal of a minute is 0.0001 / 60 = 1/600000 degree, so one unit in the last
        // written place is tolerated.
        EXPECT_NEAR(lat, c.fix.lat, 1.0 / 600000);
        EXPECT_NEAR(lon, c.fix.lon, 1.0 / 600000);
    }
}

} // namespace
