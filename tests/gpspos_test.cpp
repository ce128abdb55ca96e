// Averaging GPS samples, centring the view and the position file, as the device runs
// them: samples come from karvo-nmea-replay playing a log into a real FIFO (or from a
// plain file, which reads the same line on every open), the position file lives in a
// fresh working directory.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/settings.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "calibrationpoints.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// 48 degrees 07.0380 minutes north is 48 + 7.038 / 60 = 48.1173, and 11 degrees 31 minutes east is
// 11.516667: the two figures that the ten-sample test expects.
const char MUNICH_RMC[] = "$GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A";
const char VOID_RMC[] = "$GPRMC,123519,V,,,,,,,230394,,,N*6A";

// Takes latitude as ddmm.mmmm and longitude as dddmm.mmmm, both zero-padded, so "4945.0000" means
// 49.75 degrees. The checksum is a fixed 00 whatever the fields hold, and tests that count these
// samples as valid depend on the reader accepting that.
std::string rmc(const char *lat, const char *lon)
{
    return std::string("$GPRMC,120000,A,") + lat + ",N," + lon + ",E,000.0,000.0,010120,,,A*00";
}

// Each test runs in a working directory of its own, as the viewer runs in a map's.
class GeoDir : public testing::Test {
protected:
    std::unique_ptr<TempDir> scratch;
    std::string dir;

    void SetUp() override
    {
        scratch = std::make_unique<TempDir>("geo", true);
        dir = scratch->path;
        // These settings are globals shared by the whole test process, so a value left by an
        // earlier test would leak into the next. Expected view origins below build on half of this
        // screen, 160 by 120.
        debug = 0;
        ScreenWidth = 320;
        ScreenHeight = 240;
        gpsfifo_name[0] = '\0';
    }
    // A Replay is a local of the test body and so is destroyed before this runs: the player has
    // stopped by the time its directory is released.
    void TearDown() override { scratch.reset(); }

    void writefile(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the caller goes on.
        std::ofstream(name, std::ios::binary) << text;
    }
    std::string readfile(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A plain file in place of the FIFO: every open reads the same single sentence.
    void samesentence(const std::string &sentence)
    {
        // The sentence is the second line, between the tail of one sentence and the start of
        // another without a line end, like a stream joined midway. A reader has to skip the first
        // piece and must not wait for the last.
        writefile("gpsfile", "12,A*1F\r\n" + sentence + "\r\n$GPGGA,1");
        snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s/gpsfile", dir.c_str());
    }
};

// karvo-nmea-replay feeding the lines to the FIFO named by the gpsfifo setting.
struct Replay {
    pid_t pid = -1;

    // The order matters: log, FIFO and setting are all in place before the player starts. Failures
    // are reported with EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Replay(const std::string &dir, const std::vector<std::string> &lines)
    {
        std::string log = dir + "/nmea.log", fifo = dir + "/gpsfifo";
        std::ofstream out(log, std::ios::binary);
        for (const std::string &line : lines)
            out << line << "\r\n";
        // Flushes the buffered lines now; the player could otherwise open a log that is still
        // empty or cut short.
        out.close();
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600)); // so the reader never meets a missing path
        snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", fifo.c_str());
        pid = startprogram({"karvo-nmea-replay", log, fifo});
        EXPECT_GT(pid, 0);
    }
    bool running()
    {
        // Once the child has given its status the pid is forgotten, so that neither finish() nor
        // the destructor waits for or signals a process number that may by then belong to another
        // process.
        if (pid > 0 && checkchild(pid) >= 0)
            pid = -1;
        return pid > 0;
    }
    // The player ends by itself once every line was read.
    int finish()
    {
        // A negative result leaves pid set, and the destructor then stops the player that did not
        // end in time.
        int status = waitchild(pid, 10);
        if (status >= 0)
            pid = -1;
        return status;
    }
    ~Replay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // The wait after the signal is practically unlimited, so no player outlives its test
            // and keeps using the FIFO.
            waitchild(pid, 1e9);
        }
    }
};

// Preset for output parameters. No position in these tests equals it, so finding it afterwards
// proves that the function wrote nothing, while 0.0 proves that it did.
const double UNTOUCHED = -1.0;

// Each calibration holds two points as column, row, latitude, longitude. CITY spans 220 columns
// over 0.05 degrees of longitude and 150 rows over 0.02 degrees of latitude, which is 4400 columns
// and 7500 rows per degree.
const Calibration CITY = {120, 80, 52.52, 13.36, 340, 230, 52.50, 13.41};
// One degree is 1000 pixels on both axes, with rows growing southwards, so expected pixels can be
// worked out by hand.
const Calibration UNIT_GRID = {0, 0, 50.0, 10.0, 1000, 1000, 49.0, 11.0};
// Both points share a longitude, so the span that columns are scaled by is zero; only the rows are
// well defined.
const Calibration SAME_LONGITUDE = {100, 100, 50.0, 10.0, 200, 200, 49.0, 10.0};

TEST(MeanValue, SumsInIndexOrderThenDivides)
{
    const double ones[] = {1e16, 1.0, 1.0}; // each 1.0 is lost against 1e16 in this order
    const double small[] = {1.0, 2.0, 4.0};
    // Exact comparison is intended here, since the order of the additions shows only in the last
    // bits. Adding the two 1.0 first would give 1e16 + 2 and a different quotient.
    EXPECT_EQ(2.3333333333333335, meanvalue(small, 3));
    EXPECT_EQ(1e16 / 3.0, meanvalue(ones, 3));
    EXPECT_EQ(1.5, meanvalue(small, 2));
    // An empty sum divided by a count of zero is 0.0 / 0, so NaN is the mark of "no samples" that
    // callers pass on.
    EXPECT_TRUE(std::isnan(meanvalue(small, 0)));
}

TEST_F(GeoDir, MoreThanTenSamplesAreRefusedWithoutReading)
{
    samesentence(MUNICH_RMC);
    // With debug on, each sentence read is echoed to stderr. The empty capture below therefore
    // shows that the source was not read at all, beyond the refusal in the return value.
    debug = 1;
    double lon = UNTOUCHED, lat = UNTOUCHED;
    CaptureStderr();
    EXPECT_EQ(1, avggps(11, &lon, &lat));
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(UNTOUCHED, lon);
    EXPECT_EQ(UNTOUCHED, lat);
}

TEST_F(GeoDir, TenSamplesFillTheWholeTable)
{
    samesentence(MUNICH_RMC);
    double lon = 0, lat = 0;
    CaptureStderr();
    EXPECT_EQ(0, avggps(10, &lon, &lat));
    EXPECT_EQ("10 of 10 evaluations are ok\nLONGITUDE: 11.516667\nLATITUDE: 48.117300\n",
              GetCapturedStderr());
}

TEST_F(GeoDir, VoidFixesLowerTheCountAndStayOutOfTheMeans)
{
    // Five lines for five samples: the player ends by itself only when all were taken, so finish()
    // returning 0 also confirms that void sentences use up a sample. The valid ones average to (48
    // + 49 + 50) / 3 = 49 and (11 + 12 + 13) / 3 = 12.
    Replay replay(dir, {rmc("4800.0000", "01100.0000"), VOID_RMC, rmc("4900.0000", "01200.0000"),
                        VOID_RMC, rmc("5000.0000", "01300.0000")});
    debug = 1;
    double lon = 0, lat = 0;
    CaptureStderr();
    EXPECT_EQ(0, avggps(5, &lon, &lat));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0, replay.finish());
    EXPECT_EQ(12.0, lon);
    EXPECT_EQ(49.0, lat);
    // A void fix leaves its slot as it was: 0.0, since nothing valid was stored there yet.
    std::string expected =
        "NMEA: " + rmc("4800.0000", "01100.0000") + "\r\n" + "Lat/Long: 48.000000/11.000000 \n" +
        "NMEA: " + VOID_RMC + "\r\n" + "Lat/Long: 0.000000/0.000000 \n" +
        "NMEA: " + rmc("4900.0000", "01200.0000") + "\r\n" + "Lat/Long: 49.000000/12.000000 \n" +
        "NMEA: " + VOID_RMC + "\r\n" + "Lat/Long: 0.000000/0.000000 \n" +
        "NMEA: " + rmc("5000.0000", "01300.0000") + "\r\n" + "Lat/Long: 50.000000/13.000000 \n" +
        "3 of 5 evaluations are ok\nLONGITUDE: 12.000000\nLATITUDE: 49.000000\n";
    EXPECT_EQ(expected, err);
}

TEST_F(GeoDir, PositionsWithinAHairOfZeroDegreesAreInvalid)
{
    // Three minutes are 3 / 60 = 0.05 degrees, the limit itself, which still counts as invalid;
    // 3.0001 minutes are just above it. Each axis is tried with the other well clear of zero,
    // since one bad axis is enough to reject the fix.
    struct Case {
        const char *lat, *lon;
        int valid;
    } cases[] = {
        {"0003.0000", "01131.0000", 0}, // exactly 0.05
        {"0003.0001", "01131.0000", 1},
        {"4807.0380", "00003.0000", 0},
        {"4807.0380", "00003.0001", 1},
        {"0000.0000", "00000.0000", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.lat) + " " + k.lon);
        samesentence(rmc(k.lat, k.lon));
        double lon = 0, lat = 0;
        CaptureStderr();
        avggps(2, &lon, &lat);
        std::string err = GetCapturedStderr();
        // Both samples read the same sentence, so the count is either 0 or 2. Finding it at
        // position 0 also requires that nothing was printed before the summary.
        EXPECT_EQ(0u, err.find(std::to_string(2 * k.valid) + " of 2 evaluations are ok\n")) << err;
        EXPECT_EQ(k.valid == 0, std::isnan(lon));
    }
}

TEST_F(GeoDir, NoValidSampleGivesNoPositionAndTheTopLeftCorner)
{
    Replay replay(dir, {VOID_RMC, VOID_RMC, VOID_RMC, VOID_RMC, VOID_RMC});
    setcalibration(CITY);
    // The division at run time, as the device makes it: its NaN may carry a sign.
    volatile double zero = 0.0;
    char nan[32];
    snprintf(nan, sizeof nan, "%f", zero / zero);
    CaptureStderr();
    // Mode 1 takes five samples, hence the five lines in the log. It returns 0 even when none of
    // them was valid.
    EXPECT_EQ(0, gpspos(1));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0, replay.finish());
    EXPECT_EQ(std::string("0 of 5 evaluations are ok\nLONGITUDE: ") + nan + "\nLATITUDE: " + nan +
                  "\n",
              err);
    // The NaN position ends up as map pixel 0, 0, and centring that pixel subtracts half the
    // screen: 0 - 160 and 0 - 120.
    EXPECT_EQ(-160, xvp);
    EXPECT_EQ(-120, yvp);
}

TEST_F(GeoDir, GpsPositionComesToTheMiddleOfTheScreen)
{
    std::string here = rmc("4945.0000", "01030.0000"); // 49.75 N, 10.5 E
    Replay replay(dir, {here, here, VOID_RMC, here, here});
    setcalibration(UNIT_GRID);
    CaptureStderr();
    EXPECT_EQ(0, gpspos(1));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0, replay.finish());
    EXPECT_EQ(0u, err.find("4 of 5 evaluations are ok")) << err;
    // 10.5 E is half a degree from the grid's origin, column 500; 49.75 N is a quarter of a degree
    // south of 50, row 250. The void sample in the middle must not pull either mean towards zero.
    EXPECT_EQ(500 - 160, xvp);
    EXPECT_EQ(250 - 120, yvp);
}

// Without a feeder GPS-Pos must not hang: a FIFO that is missing, one that nobody writes,
// and a plain file that never yields a second line (it would be read again and again
// for ever) each give up the first sample after 2.5 s with one line that names the path
// and the feeder, and the samples after it at once.
TEST_F(GeoDir, WithoutAFeederTheSamplesAreGivenUpWithinThreeSecondsWithOneLine)
{
    struct Case {
        const char *name, *path, *reason;
    } cases[] = {
        {"missing FIFO", "nofifo", "No such file or directory"},
        {"FIFO without writer", "gps.fifo", "no process writes it"},
        {"plain file", "gpsfile", "no whole line in it"},
    };
    ASSERT_EQ(0, mkfifo((dir + "/gps.fifo").c_str(), 0600));
    writefile("gpsfile", "only one line\n");
    volatile double zero = 0.0;
    char nan[32];
    snprintf(nan, sizeof nan, "%f", zero / zero);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s/%s", dir.c_str(), c.path);
        double lon = 0, lat = 0;
        double start = monotonic();
        CaptureStderr();
        EXPECT_EQ(0, avggps(5, &lon, &lat));
        std::string err = GetCapturedStderr();
        double took = monotonic() - start;
        EXPECT_EQ(err, std::string("GPS: no NMEA from the FIFO \"") + gpsfifo_name + "\" within 2.5 s (" + c.reason +
                           "); is karvo-gpsfeed running?\n0 of 5 evaluations are ok\nLONGITUDE: " + nan + "\nLATITUDE: " + nan + "\n");
        EXPECT_GE(took, 2.4);
        EXPECT_LT(took, 3.0);
        EXPECT_TRUE(std::isnan(lat) && std::isnan(lon));
    }
}

TEST_F(GeoDir, ReplayOffersALineAgainWhenItsReaderLeftWithoutReading)
{
    std::string first = rmc("4800.0000", "01100.0000"), second = rmc("4900.0000", "01200.0000");
    Replay replay(dir, {first, second, rmc("5000.0000", "01300.0000")});
    // This open blocks until the player has the writing end open, so the close that follows surely
    // happens to a connected reader that took nothing.
    int fd = open(gpsfifo_name, O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    // Longer than the player waits for a new reader to take what the old one left, so it
    // has given the data up; this reader leaves with a broken pipe or with unread data.
    usleep(800000);
    debug = 1;
    double lon, lat;
    CaptureStderr();
    // Two samples out of three lines: the third stays unread, so the player still has work to do
    // and running() can tell survival from a normal end.
    avggps(2, &lon, &lat);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("NMEA: " + first + "\r\n")) << err;
    EXPECT_NE(std::string::npos, err.find("NMEA: " + second + "\r\n")) << err;
    EXPECT_TRUE(replay.running()) << "a broken pipe must not end the player";
}

TEST(NmeaReplay, BadArgumentsAreRefusedWithOneLine)
{
    struct Case {
        const char *args;
        int status;
        const char *start;
    } cases[] = {
        {"", 2, "usage: karvo-nmea-replay LOG FIFO [--rate LINES_PER_SECOND] [--loop]\n"},
        {"log", 2, "usage: "},
        {"log fifo --speed 3", 2, "usage: "},
        {"log fifo --rate", 2, "usage: "},
        {"log fifo --rate 0", 2, "karvo-nmea-replay: bad rate 0\n"},
        {"log fifo --rate fast", 2, "karvo-nmea-replay: bad rate fast\n"},
        {"/nonexistent/nmea.log fifo", 1, "karvo-nmea-replay: /nonexistent/nmea.log: "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        std::vector<std::string> args = {"karvo-nmea-replay"};
        // Splits at single spaces. The empty string never enters the loop and leaves just the
        // program name; the last word has no space after it, so its end is set to the length, and
        // the next start lies beyond it.
        for (size_t at = 0, end; at < strlen(k.args); at = end + 1) {
            end = std::string(k.args).find(' ', at);
            end = end == std::string::npos ? strlen(k.args) : end;
            args.push_back(std::string(k.args, at, end - at));
        }
        Result r = run(args);
        std::string out = r.out + r.err;
        EXPECT_EQ(k.status, r.status);
        EXPECT_EQ(0u, out.find(k.start)) << out;
        // The first line feed has to be the last character. Empty output would pass here, as both
        // sides become npos, but the check of the start above catches it.
        EXPECT_EQ(out.size() - 1, out.find('\n')) << "one line: " << out;
    }
}

TEST_F(GeoDir, SavedPositionIsSixDecimalsWithoutLineEnd)
{
    // Latitude comes first in the file, as in the arguments; 11.516666666666667 is rounded to
    // 11.516667, not cut.
    EXPECT_EQ(0, write_geopos_to_file(48.1173, 11.516666666666667));
    EXPECT_EQ("48.117300 11.516667", readfile("geopos.txt"));
    EXPECT_EQ(0, write_geopos_to_file(52.5, 13.25));
    EXPECT_EQ("52.500000 13.250000", readfile("geopos.txt")) << "the file is emptied first";
}

TEST_F(GeoDir, UnwritablePositionFileIsReported)
{
    // A directory of that name makes the opening for writing fail for every user, whereas
    // permission bits would not stop root.
    ASSERT_EQ(0, mkdir("geopos.txt", 0700));
    CaptureStderr();
    EXPECT_EQ(1, write_geopos_to_file(48.1173, 11.516666666666667));
    EXPECT_EQ("error opening ./geopos.txt for writing\n", GetCapturedStderr());
}

TEST_F(GeoDir, PositionFileIsReadFromItsFirstLine)
{
    // Only the first line counts, and both numbers must be on it. With just one the result is all
    // or nothing: 48.5 alone still yields 0.0 for both outputs and a return of 1. An empty file is
    // the one failure that prints nothing, even with debug on.
    struct Case {
        const char *name;
        const char *contents; // nullptr: no file
        int result;
        double lat, lon;
        const char *err;
    } cases[] = {
        {"missing", nullptr, 1, 0.0, 0.0, "Error reading from geoposfile ./geopos.txt\n"},
        {"as written", "48.500000 9.250000", 0, 48.5, 9.25,
         "Lat/Long from geoposfile: 48.500000/9.250000\n"},
        {"tab, line feed and more text", "48.5\t9.25 rest\n1 2\n", 0, 48.5, 9.25,
         "Lat/Long from geoposfile: 48.500000/9.250000\n"},
        {"second number on the next line", "48.5\n9.25\n", 1, 0.0, 0.0,
         "Lat/Long from geoposfile: 0.000000/0.000000\n"},
        {"not numbers", "harbour", 1, 0.0, 0.0, "Lat/Long from geoposfile: 0.000000/0.000000\n"},
        {"empty", "", 1, 0.0, 0.0, ""},
    };
    debug = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Removes the file of the case before, which the missing-file case depends on; a failure
        // because there is none is of no interest.
        unlink("geopos.txt");
        if (k.contents)
            writefile("geopos.txt", k.contents);
        double lat = UNTOUCHED, lon = UNTOUCHED;
        CaptureStderr();
        EXPECT_EQ(k.result, readgeoposfile(&lat, &lon));
        EXPECT_EQ(k.err, GetCapturedStderr());
        EXPECT_EQ(k.lat, lat);
        EXPECT_EQ(k.lon, lon);
    }
}

TEST_F(GeoDir, QuietWithoutDebugWhenTheFileIsThere)
{
    writefile("geopos.txt", "48.5 9.25");
    double lat, lon;
    CaptureStderr();
    EXPECT_EQ(0, readgeoposfile(&lat, &lon));
    EXPECT_EQ("", GetCapturedStderr());
}

TEST_F(GeoDir, StartCentresOnTheSavedPosition)
{
    // For CITY, 13.45 E works out at 120 + 0.09 * 4400 = 516 and 52.49 N at 80 + 0.03 * 7500 =
    // 305. In doubles both fall a hair short and are truncated to 515 and 304, giving 355 and 184.
    // With SAME_LONGITUDE the column is limited to INT_MAX / 2, so subtracting half the screen
    // cannot overflow.
    struct Case {
        const char *name;
        const char *contents; // nullptr: no file
        Calibration c;
        int xvp, yvp;
    } cases[] = {
        {"city map", "52.490000 13.450000", CITY, 355, 184},
        {"no position file", nullptr, CITY, 0, 0},
        {"first line without two numbers", "52.49", CITY, 0, 0},
        {"empty file", "", CITY, 0, 0},
        {"far beyond an int column", "49.5 10.5", SAME_LONGITUDE, INT_MAX / 2 - 160, 30},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        unlink("geopos.txt");
        if (k.contents)
            writefile("geopos.txt", k.contents);
        setcalibration(k.c);
        // Neither the old view nor the start values may survive: without a usable position the
        // expected origin is 0, 0, not 77, 88.
        xvp = xvpstart = 77;
        yvp = yvpstart = 88;
        CaptureStderr();
        EXPECT_EQ(0, gpspos(2));
        std::string err = GetCapturedStderr();
        EXPECT_EQ(k.xvp, xvp);
        EXPECT_EQ(k.yvp, yvp);
        if (!k.contents) {
            EXPECT_EQ("Error reading from geoposfile ./geopos.txt\n", err);
        }
    }
}

// The zoom saves the centre; the next start puts the same map pixel back in the middle, or
// on an axis the pixel one less, since the way back truncates.
TEST_F(GeoDir, SavedCentreComesBackToTheMiddle)
{
    struct Case {
        Calibration c;
        int xvp, yvp;
    } cases[] = {
        {CITY, 0, 0},       {CITY, 1000, 2000},   {CITY, -50, 37},
        {CITY, 12345, 678}, {UNIT_GRID, 340, 130}, {UNIT_GRID, 7, 99999},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.xvp << "/" << k.yvp);
        setcalibration(k.c);
        // The position saved is that of the screen's middle, not of its corner: an origin of 0, 0
        // saves map pixel 160, 120.
        int cx = k.xvp + ScreenWidth / 2, cy = k.yvp + ScreenHeight / 2;
        double lat, lon;
        xytogeo(cx, cy, &lat, &lon);
        // Six decimals lose at most half a millionth of a degree, about 0.004 of a row on CITY, so
        // the rounding alone can move a pixel by one only through the truncation.
        ASSERT_EQ(0, write_geopos_to_file(lat, lon));
        // An origin that none of the cases uses, so a gpspos that left the view alone would fail
        // the comparison.
        xvp = yvp = -999;
        gpspos(2);
        int backx = xvp + ScreenWidth / 2, backy = yvp + ScreenHeight / 2;
        EXPECT_TRUE(backx == cx || backx == cx - 1) << backx << " for " << cx;
        EXPECT_TRUE(backy == cy || backy == cy - 1) << backy << " for " << cy;
    }
}

} // namespace
