// Lines from the GPS FIFO and positions from $GPRMC sentences. Each read is served by a
// thread that plays the GPS daemon on a real FIFO.
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/settings.h"
#include "geo/nmea.h"
#include "scratch.h"

namespace {

const char MUNICH_RMC[] =
    "$GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A";

// Gives one test case its own FIFO and points the reader at it. dir stands before path because
// members are initialised in the order of declaration and path is built from dir.
struct GpsFifo {
    TempDir dir{"nmea"};
    std::string path = dir / "gpsfifo";

    GpsFifo()
    {
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
        // readgpsfifo is passed only the line buffer, so the FIFO's name has to reach it through
        // this global. The value outlives the fixture, hence each test sets its own before
        // reading.
        snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", path.c_str());
    }
};

// The daemon's side of one read: once the reader holds the FIFO, the data goes out in one
// write (a pipe delivers a write of this size whole) and the writer closes. A reader that
// never comes is given up after some seconds, so a broken reader fails instead of hanging.
std::thread serveread(const std::string &path, const std::string &data)
{
    // Both strings are captured by copy, so the thread does not depend on the caller's arguments
    // staying alive.
    return std::thread([path, data] {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 10000; tries++) {
            // A non-blocking open for writing fails with ENXIO while nobody has the FIFO open for
            // reading, so success means that the reader has arrived. With 1 ms between tries,
            // 10000 tries last at least ten seconds.
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                usleep(1000);
        }
        if (fd < 0)
            return;
        // With no data the FIFO is just opened and closed, which the reader sees as end of file
        // without a byte.
        if (!data.empty()) {
            EXPECT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
        }
        close(fd);
    });
}

TEST(GpsFifo, OneReadGivesTheSecondLineOrSaysWhyNot)
{
    std::string longline(300, 'A');
    std::string widest(252, 'W');
    // Result 0 needs a second line feed with at least one more byte after it in the same read.
    // Result 2 means that a second line began but did not end that way, and 1 that nothing
    // followed a first line feed. The widest case has 1 + 252 + 1 + 1 = 255 bytes, one less than
    // line[256].
    struct Case {
        const char *name;
        std::string data;
        int result;
        std::string line; // "untouched" when the line keeps its old text
    } cases[] = {
        {"tail, sentence, start of the next",
         std::string("12,A*1F\r\n") + MUNICH_RMC + "\r\n$GPGGA,1", 0,
         std::string(MUNICH_RMC) + "\r"},
        {"line feed as the very last byte", "xyz\n$GPRMC,123519,A,4807.0380,N,01131.0000,E\n", 2,
         "untouched"},
        {"a single whole line", std::string(MUNICH_RMC) + "\n", 1, "untouched"},
        {"no line feed at all", "$GPRMC,123519,A,48", 1, "untouched"},
        {"empty read", "", 1, "untouched"},
        {"line longer than one read", "x\n" + longline + "\n$GPGGA\n", 2, "untouched"},
        {"empty second line", "a\n\nb\n", 0, ""},
        {"widest line one read can give", "\n" + widest + "\nx", 0, widest},
        {"only the second line is taken", "a\nb\nc\nd\n", 0, "b"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        GpsFifo fifo;
        char line[256];
        strcpy(line, "untouched");
        // The writer must run beside the read: it cannot open its end before the reader comes, so
        // doing both in this thread would never get past the open.
        std::thread daemon = serveread(fifo.path, k.data);
        EXPECT_EQ(k.result, readgpsfifo(line));
        // Join before the fixture goes out of scope: destroying a thread that is still joinable
        // ends the whole program.
        daemon.join();
        EXPECT_EQ(k.line, std::string(line));
    }
}

// The result is 1, as for a read without a second line, but here the old text must go too. No
// daemon thread is needed, as the open itself fails.
TEST(GpsFifo, FifoThatCannotBeOpenedEmptiesTheLine)
{
    for (const char *path : {"", "/nonexistent/karvo/gpsfifo"}) {
        SCOPED_TRACE(path);
        snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", path);
        char line[256];
        strcpy(line, "untouched");
        EXPECT_EQ(1, readgpsfifo(line));
        EXPECT_STREQ("", line);
    }
}

// None of the expected positions is negative, so this value shows that an output was not written.
const double UNTOUCHED = -1.0;

// Tokens count from 0 and empty fields yield none. The void fix thus has 230394 as token 3, which
// has no decimal point and fails as a latitude.
TEST(RmcSentence, PositionComesFromTokensThreeAndFive)
{
    std::string manyfields = "$GPRMC,123519,A,4807.0380,N,01131.0000,E";
    for (int i = 0; i < 40; i++)
        manyfields += ",9";
    // 41 characters plus 400 make 441, but the longitude already ends at character 38, so cutting
    // the tail loses nothing needed.
    std::string overlong = "$GPRMC,123519,A,4807.0380,N,01131.0000,E," + std::string(400, 'Z');
    struct Case {
        const char *name;
        std::string sentence;
        int result;
        double lat, lon;
    } cases[] = {
        {"full sentence", MUNICH_RMC, 0, 48.1173, 11.516666666666667},
        {"with the carriage return of the FIFO line", std::string(MUNICH_RMC) + "\r", 0,
         48.1173, 11.516666666666667},
        {"three decimals of minutes", "$GPRMC,123519,A,4807.038,N,01131.000,E", 0, 48.11673,
         11.516666666666667},
        {"southern hemisphere stays positive",
         "$GPRMC,081836,A,3352.1280,S,15112.5580,E,000.0,360.0,130998,011.3,E*62", 0, 33.8688,
         151.2093},
        {"more than 30 fields", manyfields, 0, 48.1173, 11.516666666666667},
        {"longer than the work buffer", overlong, 0, 48.1173, 11.516666666666667},
        {"empty time field moves the tokens onto fitting fields",
         "$GPRMC,,A,N,4807.0380,E,01131.0000", 0, 48.1173, 11.516666666666667},
        {"void fix", "$GPRMC,123519,V,,,,,,,230394,,,N*6A", 1, UNTOUCHED, UNTOUCHED},
        {"other talker", "$GNRMC,123519,A,4807.0380,N,01131.0000,E", 1, UNTOUCHED, UNTOUCHED},
        {"lower case name", "$gprmc,123519,A,4807.0380,N,01131.0000,E", 1, UNTOUCHED,
         UNTOUCHED},
        {"other sentence", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9", 1, UNTOUCHED,
         UNTOUCHED},
        {"empty line", "", 1, UNTOUCHED, UNTOUCHED},
        {"only commas", ",,,,,,", 1, UNTOUCHED, UNTOUCHED},
        {"no latitude token", "$GPRMC,123519,A", 1, UNTOUCHED, UNTOUCHED},
        {"latitude but no longitude token", "$GPRMC,123519,A,4807.0380,N", 1, 48.1173,
         UNTOUCHED},
        {"latitude parses, longitude does not", "$GPRMC,123519,A,4807.0380,N,east,E", 1,
         48.1173, UNTOUCHED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double lat = UNTOUCHED, lon = UNTOUCHED;
        // Longitude is passed before latitude. Latitude is stored first, however, so a result of 1
        // can leave a new latitude beside an old longitude; the last two cases pin this.
        EXPECT_EQ(k.result, process_nmea_rmc(k.sentence.c_str(), &lon, &lat));
        EXPECT_EQ(k.lat, lat);
        EXPECT_EQ(k.lon, lon);
    }
}

TEST(RmcSentence, DegreesFromMinuteFieldsBitForBit)
{
    struct Case {
        const char *field;
        bool latitude;
        int result;
        double degrees;
    } cases[] = {
        {"0003.0000", true, 0, 0.05},
        {"0003.0001", true, 0, 0.05000166666666667},
        {"4807.0380", true, 0, 48.1173},
        {"4807.038", true, 0, 48.11673}, // read as 38 ten-thousandths of a minute
        {"4807.0380N", true, 0, 48.1173},
        {"01131.0000", false, 0, 11.516666666666667},
        {"15112.5580", false, 0, 151.2093},
        {"4807", true, 1, UNTOUCHED},
        {"4807,0380", true, 1, UNTOUCHED},
        {"N", true, 1, UNTOUCHED},
        {"", false, 1, UNTOUCHED},
        {"230394", true, 1, UNTOUCHED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.field);
        double degrees = UNTOUCHED;
        // The two parsers differ in the width of the degrees: two digits for latitude, three for
        // longitude, so 15112.5580 is 151 + 12.5580 / 60 = 151.2093.
        int result = k.latitude ? process_latitude(k.field, &degrees)
                                : process_longitude(k.field, &degrees);
        EXPECT_EQ(k.result, result);
        EXPECT_EQ(k.degrees, degrees);
    }
}

} // namespace
