// The card's GPS feeder: receivers made here on pseudo-terminals (every talker, two to
// five decimals, all four hemispheres, other sentences and damaged ones in between), a
// GPS daemon stand-in on the loopback address, readers that open the FIFO as the viewer
// does, and the real viewer's "GPS-Pos" on maps that karvo-mapconfig made at the fix.
#include "config/settings.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "geo/nmea.h"
#include "gpsfeed/fifo.h"
#include "gpsfeed/fifoidentity.h"
#include "gpsfeed/nmealines.h"
#include "gpsfeed/rmcline.h"
#include "gpsfeed/rmcpace.h"
#include "gpsfeed/source.h"
#include "feederprogram.h"
#include "harness.h"
#include "mercator.h"
#include "procstat.h"
#include "process.h"
#include "rmcsentence.h"
#include "scratch.h"
#include "files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A sentence as the test's receivers send it, "$BODY*CS"; spoilt gets a wrong checksum.
std::string sentence(const std::string &body, bool spoilt = false)
{
    std::string s = nmeasentence(body);
    if (spoilt)
        s[s.size() - 1] = s[s.size() - 1] == '0' ? '1' : '0';
    return s;
}

const char PLAIN_TAIL[] = ",0.4,77.5,251226,,,A";

std::string rmcbody(const std::string &talker, const std::string &lat, const std::string &ns,
                    const std::string &lon, const std::string &ew, const char *tail = PLAIN_TAIL)
{
    return talker + "RMC,101530.00,A," + lat + "," + ns + "," + lon + "," + ew + tail;
}

// The receivers of the tests: talkers, decimals and hemispheres, with the line the viewer
// must be given (fields as a person reads them off the receiver's line, rounded to four
// decimals of minutes).
struct Fix {
    const char *name, *talker, *lat, *ns, *lon, *ew;
    const char *viewerlat, *viewerlon; // exactly four decimals
    const char *tail = PLAIN_TAIL;     // the fields after the position
};
const Fix FIXES[] = {
    {"GP, four decimals, north-east", "GP", "4807.0380", "N", "01131.0000", "E", "4807.0380", "01131.0000"},
    {"GN, three decimals, south-east", "GN", "3352.128", "S", "15112.558", "E", "3352.1280", "15112.5580"},
    {"GA, five decimals, north-west", "GA", "4042.76812", "N", "07400.36049", "W", "4042.7681", "07400.3605"},
    {"GL, two decimals, south-west", "GL", "3326.93", "S", "07040.16", "W", "3326.9300", "07040.1600"},
    {"BD, five decimals, north-east", "BD", "3954.25196", "N", "11624.44407", "E", "3954.2520", "11624.4441"},
    // A survey receiver's RTK fix: 88 characters.
    {"GN, eight decimals, RTK fixed, north-west", "GN", "3403.47162394", "N", "11711.80927093", "W", "3403.4716",
     "11711.8093", ",0.003,0.000,251226,12.0194,E,R"},
};

std::string viewerline(const Fix &f)
{
    return sentence(rmcbody("GP", f.viewerlat, f.ns, f.viewerlon, f.ew, f.tail));
}

// What a receiver sends in one second around the fix: other kinds of sentence, a damaged
// RMC before and after it, one cut short, one without checksum and proprietary ones.
std::string receiverburst(const Fix &f)
{
    std::string wrong = rmcbody(f.talker, "1111.1111", "N", "02222.2222", "E");
    std::string lines[] = {
        sentence("GPGGA,101530.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        sentence(wrong, true),
        sentence(std::string(f.talker) + "GSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
        sentence(rmcbody(f.talker, f.lat, f.ns, f.lon, f.ew, f.tail)),
        sentence("GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"),
        "$" + wrong,                                  // no checksum
        sentence(wrong).substr(0, 30),                // cut short by a lost line end
        sentence("PUBX,00,101530.00,1111.11111,N,02222.22222,E"), // proprietary
        sentence("GPTXT,01,01,02,ANTENNA OK"),
        sentence(wrong, true),
    };
    std::string burst;
    for (const std::string &l : lines)
        burst += l + "\r\n";
    return burst;
}

// ---------------------------------------------------------------------------------------
// The line for the viewer

TEST(GpsFeedLine, AnyTalkerBecomesTheViewersGprmcWithFourDecimalsAndItsChecksum)
{
    for (const Fix &f : FIXES) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(viewerrmc(sentence(rmcbody(f.talker, f.lat, f.ns, f.lon, f.ew, f.tail))), viewerline(f));
    }
    struct Case {
        const char *name, *lat, *lon, *viewerlat, *viewerlon;
    } cases[] = {
        {"rounding carries into the degree", "4759.99995", "00859.99996", "4800.0000", "00900.0000"},
        {"no decimals", "4807", "01131.", "4807.0000", "01131.0000"},
        {"degrees without leading zero", "807.5", "931.25", "0807.5000", "00931.2500"},
        {"half a unit rounds up, less does not", "4807.03805", "01131.00004", "4807.0381", "01131.0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewerrmc(sentence(rmcbody("GN", c.lat, "N", c.lon, "E"))),
                  sentence(rmcbody("GP", c.viewerlat, "N", c.viewerlon, "E")));
    }
    // NMEA 4.1's navigational status after the mode stays.
    EXPECT_EQ(viewerrmc(sentence(rmcbody("GN", "4807.038", "N", "01131.000", "E") + ",V")),
              sentence(rmcbody("GP", "4807.0380", "N", "01131.0000", "E") + ",V"));
}

TEST(GpsFeedLine, DamagedVoidAndForeignSentencesAreNeverUsed)
{
    std::string good = rmcbody("GN", "4807.038", "N", "01131.000", "E");
    ASSERT_NE(viewerrmc(sentence(good)), "");
    std::string s = sentence(good);
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"wrong checksum", sentence(good, true)},
        {"no checksum", "$" + good},
        {"cut short", s.substr(0, 40)},
        {"cut short, checksum fits", sentence("GNRMC,101530.00,A,4807.038,N,01131.000,E")},
        {"over-long", sentence(good + std::string(NMEA_LONGEST - s.size() + 1, ','))},
        {"void status", sentence("GNRMC,101530.00,V,4807.038,N,01131.000,E,,,251226,,,N")},
        {"no fix mode", sentence("GNRMC,101530.00,A,4807.038,N,01131.000,E,,,251226,,,N")},
        {"no position", sentence("GNRMC,101530.00,A,,,,,,,251226,,,A")},
        {"no time", sentence("GNRMC,,A,4807.038,N,01131.000,E,,,251226,,,A")},
        {"minutes of 60", sentence(rmcbody("GN", "4860.000", "N", "01131.000", "E"))},
        {"latitude beyond 90", sentence(rmcbody("GN", "9100.000", "N", "01131.000", "E"))},
        {"hemisphere", sentence(rmcbody("GN", "4807.038", "X", "01131.000", "E"))},
        {"no digits", sentence(rmcbody("GN", "48O7.038", "N", "01131.000", "E"))},
        {"lower-case talker", sentence(rmcbody("gn", "4807.038", "N", "01131.000", "E"))},
        {"other sentence", sentence("GPGGA,101530.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
        {"control byte", sentence("GNRMC,101530.00,A,4807.038,N,01131.000,E,\t,,251226,,,A")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(viewerrmc(c.line), "") << c.name << ": " << c.line;
    // The checksum's hex digits may come in lower case.
    std::string lower = sentence("GNRMC,101530.00,A,4807.038,N,01131.000,E,0.4,77.5,251226,,,D");
    for (size_t i = lower.size() - 2; i < lower.size(); i++)
        lower[i] = (char)tolower((unsigned char)lower[i]);
    EXPECT_NE(viewerrmc(lower), "") << lower;
    // The longest sentence still taken.
    std::string longest = sentence(good + std::string(NMEA_LONGEST - s.size(), ','));
    ASSERT_EQ(longest.size(), (size_t)NMEA_LONGEST);
    EXPECT_NE(viewerrmc(longest), "") << longest;
    // The void line: the viewer reads it and counts an invalid sample.
    double lon = 0, lat = 0;
    EXPECT_EQ(process_nmea_rmc(voidrmc().c_str(), &lon, &lat), 1);
    EXPECT_TRUE(checkedsentence(voidrmc()));
}

// The mode indicator (NMEA 2.3 on): autonomous, differential, RTK float, precise and RTK
// fixed are the receiver's position; estimated, manual, simulated and none are not. A
// receiver before NMEA 2.3 sends no mode, or leaves it empty.
TEST(GpsFeedLine, FixModesAreTakenAndEstimatedManualSimulatedAndNoneAreNot)
{
    struct Case {
        const char *tail;
        bool fix;
    } cases[] = {
        {",0.4,77.5,251226,,,A", true},  {",0.4,77.5,251226,,,D", true},  {",0.4,77.5,251226,,,F", true},
        {",0.4,77.5,251226,,,P", true},  {",0.4,77.5,251226,,,R", true},  {",0.4,77.5,251226,,,R,V", true},
        {",0.4,77.5,251226,,", true},    {",0.4,77.5,251226,,,", true},   {",0.4,77.5,251226,,,E", false},
        {",0.4,77.5,251226,,,M", false}, {",0.4,77.5,251226,,,S", false}, {",0.4,77.5,251226,,,N", false},
        {",0.4,77.5,251226,,,X", false}, {",0.4,77.5,251226,,,AD", false},
    };
    for (const Case &c : cases) {
        std::string line = sentence(rmcbody("GN", "4807.038", "N", "01131.000", "E", c.tail));
        EXPECT_EQ(viewerrmc(line) != "", c.fix) << line;
    }
    // The survey receiver's sentence of 85 characters, as it came.
    const char rtk[] = "$GNRMC,235647.00,A,3403.47162394,N,11711.80927093,W,0.003,0.000,201217,12.0194,E,D*33";
    EXPECT_EQ(viewerrmc(rtk), sentence("GPRMC,235647.00,A,3403.4716,N,11711.8093,W,0.003,0.000,201217,12.0194,E,D"));
}

TEST(GpsFeedLine, TheByteStreamIsCutAtLineFeedsAndStartsOverAtEveryDollar)
{
    std::string a = sentence("GPGGA,1,2"), b = sentence("GNRMC,3,4");
    std::string stream = "garbage at the start " + a + "\r\n" + b.substr(0, 5) + a + "\n" +
                         "$" + std::string(200, 'x') + "\n" + b + "\r\n";
    // Fed in pieces of every size, the sentences are the same.
    for (size_t piece : {1, 7, 64, 1000}) {
        NmeaLines lines;
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size(); at += piece)
            feedbytes(&lines, stream.data() + at, std::min(piece, stream.size() - at),
                      [&](const std::string &s) { got.push_back(s); });
        EXPECT_EQ(got, (std::vector<std::string>{a, a, b})) << "pieces of " << piece;
    }
}

// ---------------------------------------------------------------------------------------
// The FIFO's identity: what may stand under its name while the feeder runs, and whether
// the feeder would write there.

TEST(GpsFeedFifoIdentity, OnlyThatVeryFifoIsOpenedForWriting)
{
    TempDir dir("gpsfeed-identity");
    std::string fifo = dir / "gps.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader of its own, so that a write open of a FIFO does not fail for want of one.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct stat st;
    ASSERT_EQ(fstat(reader, &st), 0);
    FifoIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    ASSERT_EQ(mkfifo((dir / "other.fifo").c_str(), 0600), 0);
    int otherreader = open((dir / "other.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(writetext(dir / "file", "precious\n"));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(link(fifo.c_str(), (dir / "hardlink").c_str()), 0);
    for (const char *name : {"file", "gps.fifo", "other.fifo", "nowhere"})
        ASSERT_EQ(symlink((dir / name).c_str(), (dir / ("to-" + std::string(name))).c_str()), 0);
    const struct {
        const char *name;
        bool throughlink;
        FifoPlace place;
    } cases[] = {
        {"gps.fifo", false, FIFO_OURS},
        {"hardlink", false, FIFO_OURS}, // the same inode under a second name
        {"to-gps.fifo", true, FIFO_OURS},
        {"to-gps.fifo", false, FIFO_OTHER}, // a symlink that was not there at the start
        {"other.fifo", false, FIFO_OTHER},
        {"to-other.fifo", true, FIFO_OTHER},
        {"file", false, FIFO_OTHER},
        {"to-file", false, FIFO_OTHER},
        {"to-file", true, FIFO_OTHER},
        {"folder", false, FIFO_OTHER},
        {"to-nowhere", true, FIFO_OTHER},
        {"missing", false, FIFO_GONE},
        {"missing", true, FIFO_GONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.throughlink ? ", followed" : ""));
        id.throughlink = c.throughlink;
        EXPECT_EQ(fifoplace(dir / c.name, id), c.place);
        int fd = openourfifo(dir / c.name, id, O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(fd >= 0, c.place == FIFO_OURS);
        if (fd >= 0)
            close(fd);
    }
    // A device is never ours, nor is a FIFO of another inode that a descriptor shows.
    id.throughlink = false;
    EXPECT_EQ(fifoplace("/dev/null", id), FIFO_OTHER);
    ASSERT_EQ(fstat(otherreader, &st), 0);
    EXPECT_FALSE(isourfifo(st, id));
    close(reader);
    close(otherreader);
}

// Whatever replaces the FIFO while the feeder runs gets nothing, is said once, and stays
// at the end; when the name is free again the FIFO is made again, said once.
TEST(GpsFeedFifoIdentity, WhatReplacesTheFifoGetsNothingAndStays)
{
    const struct {
        const char *name;
        std::string (*put)(const TempDir &dir, const std::string &path); // the replacement's kind
    } cases[] = {
        {"a symlink to a regular file",
         [](const TempDir &dir, const std::string &path) {
             EXPECT_EQ(symlink((dir / "file").c_str(), path.c_str()), 0);
             return std::string("file");
         }},
        {"a regular file",
         [](const TempDir &dir, const std::string &path) {
             EXPECT_TRUE(writetext(path, "precious\n"));
             (void)dir;
             return std::string("file");
         }},
        {"another FIFO",
         [](const TempDir &, const std::string &path) {
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
             return std::string("fifo");
         }},
    };
    const std::string answer = "\n" + voidrmc() + "\r\n\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("gpsfeed-replaced");
        std::string path = dir / "gps.fifo";
        ASSERT_TRUE(writetext(dir / "file", "precious\n"));
        Fifo f;
        std::string why;
        ASSERT_EQ(makefifo(path, &f, &why), 0) << why;
        EXPECT_TRUE(answerreader(&f, answer));
        ASSERT_EQ(unlink(path.c_str()), 0);
        std::string kind = c.put(dir, path);
        int other = kind == "fifo" ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; i++)
            EXPECT_FALSE(answerreader(&f, answer));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "karvo-gpsfeed: " + path + " is no longer the FIFO; writing nothing there\n");
        if (kind == "file") {
            EXPECT_EQ(slurp(path), "precious\n");
        } else {
            int bytes = -1;
            ASSERT_EQ(ioctl(other, FIONREAD, &bytes), 0);
            EXPECT_EQ(bytes, 0);
            close(other);
        }
        // Gone again: the FIFO is made again, and answers.
        ASSERT_EQ(unlink(path.c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(answerreader(&f, answer));
        EXPECT_TRUE(answerreader(&f, answer));
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "karvo-gpsfeed: the FIFO " + path + " was gone; made again\n");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Replaced once more, the end leaves the replacement where it is.
        ASSERT_EQ(unlink(path.c_str()), 0);
        c.put(dir, path);
        removefifo(&f, answer);
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(slurp(dir / "file"), "precious\n");
    }
}

// ---------------------------------------------------------------------------------------
// The speed search, through its seam: a pseudo-terminal has no speed, so the line's speed
// is what the test's setter notes, and the receiver's bytes are sentences only at its own
// speed.

std::vector<int> speedsset;
int linespeednoted(int, int baud)
{
    speedsset.push_back(baud);
    return 0;
}

TEST(GpsFeedSpeed, TheFirstSpeedThatGivesCheckedSentencesIsKept)
{
    struct Case {
        const char *name;
        int receiver, fixed;
        std::vector<int> tried;
        int kept; // 0: still searching
    } cases[] = {
        {"38400", 38400, 0, {4800, 9600, 19200, 38400}, 38400},
        {"4800 at once", 4800, 0, {4800}, 4800},
        {"none: round again", 1, 0, {4800, 9600, 19200, 38400, 57600, 115200, 4800, 9600}, 0},
        {"a given speed alone", 9600, 9600, {9600}, 9600},
    };
    int (*saved)(int, int) = setlinespeed;
    setlinespeed = linespeednoted;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        Source s;
        ASSERT_EQ(parsesource(ptsname(master), &s), 0);
        s.fixedbaud = c.fixed;
        speedsset.clear();
        double now = 0;
        std::vector<std::string> sentences;
        // Eight steps of the search; at each the receiver sends what the line makes of it.
        for (int step = 0; step < 8; step++) {
            tendsource(&s, now);
            ASSERT_GE(s.fd, 0);
            bool right = !speedsset.empty() && speedsset.back() == c.receiver;
            std::string bytes = right ? sentence("GPGGA,1,2") + "\r\n" : std::string("\x8f\xf0$\xfe~\x80*1\n", 9);
            ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
            struct pollfd p = {s.fd, sourceevents(&s), 0};
            while (poll(&p, 1, 50) > 0)
                readsource(&s, p.revents, now, &sentences);
            now += SEARCH_SECONDS;
        }
        EXPECT_EQ(speedsset, c.tried);
        EXPECT_EQ(!s.searching, c.kept != 0);
        closesource(&s);
        close(master);
        close(slave);
    }
    setlinespeed = saved;
}

// ---------------------------------------------------------------------------------------
// The feeder as a program

// A receiver on a pseudo-terminal whose slave is reached through a symlink (as udev names
// a USB receiver); it sends its burst every period until it is pulled out.
struct Receiver {
    int master = -1, slave = -1;
    std::string link;
    std::atomic<bool> sending{false};
    std::thread sender;
    std::string burst;

    explicit Receiver(const std::string &linkpath) : link(linkpath)
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Raw from the start: no echo back into the master while the feeder is away.
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, O_NONBLOCK);
        // The feeder must not inherit the master: pulling out closes the last one.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        unlink(link.c_str());
        EXPECT_EQ(symlink(ptsname(master), link.c_str()), 0);
    }
    ~Receiver() { pullout(); }

    void send(const std::string &bytes, double period = 0.1)
    {
        stop();
        burst = bytes;
        sending = true;
        sender = std::thread([this, period] {
            while (sending) {
                ssize_t n = write(master, burst.data(), burst.size());
                (void)n; // a full line while nobody reads: the bytes are lost, as on a UART
                pause(period);
            }
        });
    }
    void stop()
    {
        sending = false;
        if (sender.joinable())
            sender.join();
    }
    // The receiver's name goes first, as when a USB receiver is pulled out (the number of
    // a closed pty is soon another test's); then the pty, and the feeder's reads end with
    // EIO.
    void pullout()
    {
        stop();
        unlink(link.c_str());
        if (master >= 0) {
            close(master);
            close(slave);
        }
        master = slave = -1;
    }
};

// What one reader gets as the viewer reads: a blocking open, one read of at most 255
// bytes, close. A feeder that never answered is released after guard seconds (so that a
// fault fails the test instead of hanging it) and gives "(no answer)".
std::string sample(const std::string &fifo, double guard = 5)
{
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        if (fd >= 0) {
            char b[256] = {0};
            ssize_t n = read(fd, b, 255);
            if (n > 0)
                got.assign(b, (size_t)n);
            close(fd);
        }
        done = true;
    });
    for (int i = 0; i < guard * 100 && !done; i++)
        pause(0.01);
    bool answered = done;
    if (!answered) {
        int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        reader.join();
        close(release);
        return "(no answer)";
    }
    reader.join();
    return got;
}

std::string answer(const std::string &line) { return "\n" + line + "\r\n\n"; }

// Samples until the answer is want, at most tries times.
std::string sampleuntil(const std::string &fifo, const std::string &want, int tries = 200)
{
    std::string got;
    for (int i = 0; i < tries && (got = sample(fifo)) != want; i++)
        pause(0.05);
    return got;
}

struct Feeder : FeederProgram {
    Feeder(const TempDir &dir, std::vector<std::string> args) : FeederProgram("karvo-gpsfeed", dir.path, args) {}
    Feeder(const std::string &dir, std::vector<std::string> args) : FeederProgram("karvo-gpsfeed", dir, args) {}
};

TEST(GpsFeed, EveryReaderGetsTheLatestValidFixOfAnyTalkerAmongOtherAndDamagedSentences)
{
    TempDir dir("gpsfeed");
    Receiver r(dir / "ttyUSB0");
    std::string fifo = dir / "gps.fifo";
    Feeder feeder(dir, {r.link, fifo});
    // Before any fix: the void line, framed as the viewer needs it.
    EXPECT_EQ(sample(fifo), answer(voidrmc()));
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const Fix &f : FIXES) {
        SCOPED_TRACE(f.name);
        r.send(receiverburst(f));
        EXPECT_EQ(sampleuntil(fifo, answer(viewerline(f))), answer(viewerline(f)));
        // The damaged RMC after the fix never replaces it.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(sample(fifo), answer(viewerline(f)));
    }
    EXPECT_EQ(count(feeder.err(), "NMEA at 4800 baud"), 1u) << feeder.err();
}

TEST(GpsFeed, SilentOrUnpluggedReceiverGivesVoidLinesAndComesBackThroughItsSymlink)
{
    TempDir dir("gpsfeed-unplug");
    std::string fifo = dir / "gps.fifo";
    auto first = std::make_unique<Receiver>(dir / "ttyUSB0");
    Feeder feeder(dir, {first->link, fifo, "--stale", "1"});
    first->send(receiverburst(FIXES[0]));
    ASSERT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[0]))), answer(viewerline(FIXES[0])));
    // Falls silent: after --stale seconds the fix is given up.
    first->stop();
    EXPECT_EQ(sampleuntil(fifo, answer(voidrmc())), answer(voidrmc()));
    // Pulled out: the feeder says so once, however long it stays out, and readers are
    // still answered.
    std::string gone = first->link + ": ";
    first.reset();
    pause(3.5);
    EXPECT_EQ(sample(fifo), answer(voidrmc()));
    std::string err = feeder.err();
    EXPECT_EQ(count(err, "trying again every second"), 1u) << err;
    // Put back: a new pseudo-terminal behind the same name.
    Receiver second(dir / "ttyUSB0");
    second.send(receiverburst(FIXES[3]));
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[3]))), answer(viewerline(FIXES[3])));
    err = feeder.err();
    EXPECT_EQ(count(err, second.link + ": receiving again\n"), 1u) << err;
    EXPECT_EQ(count(err, "trying again every second"), 1u) << err;
    // SIGTERM ends it with status 0, and the FIFO it made goes.
    EXPECT_EQ(feeder.stop(), 0);
    EXPECT_FALSE(exists(fifo));
}

TEST(GpsFeed, StandardInputAndTheFifoItIsGiven)
{
    TempDir dir("gpsfeed-stdin");
    // A FIFO that is there already keeps its mode and stays; a path that is no FIFO is
    // refused.
    std::string fifo = dir / "gps.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    chmod(fifo.c_str(), 0644);
    std::string log;
    for (int i = 0; i < 3; i++)
        log += receiverburst(FIXES[1]);
    ASSERT_TRUE(writetext(dir / "log.nmea", log));
    Result refused = run({"karvo-gpsfeed", "-", dir / "log.nmea"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "karvo-gpsfeed: " + dir / "log.nmea" + " exists and is no FIFO\n");
    EXPECT_EQ(slurp(dir / "log.nmea"), log);

    pid_t pid = startprogram({"/bin/sh", "-c", "exec \"$0\" - \"$1\" --stale 4 <\"$2\" 2>\"$3\"",
                              programpath("karvo-gpsfeed"), fifo, dir / "log.nmea", dir / "err.txt"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[1]))), answer(viewerline(FIXES[1])));
    // The end of the input is no reason to end: the last fix is still fresh, and then the
    // readers get void lines. The end is said once; the input is not tried again.
    pause(1.5);
    EXPECT_EQ(sample(fifo), answer(viewerline(FIXES[1])));
    EXPECT_EQ(sampleuntil(fifo, answer(voidrmc())), answer(voidrmc()));
    EXPECT_EQ(sample(fifo), answer(voidrmc()));
    EXPECT_EQ(slurp(dir / "err.txt"), "karvo-gpsfeed: standard input: end of data; no more fixes from it\n");
    kill(pid, SIGINT);
    EXPECT_EQ(waitchild(pid, 10), 0);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The FIFO goes while the feeder runs and a symlink to a regular file takes its name; on
// SIGTERM the file and the symlink stay as they were. A symlink to a FIFO given at the
// start is followed, and stays at the end.
TEST(GpsFeed, WritesNothingIntoWhatTakesTheFifosNameAndFollowsASymlinkGivenAtTheStart)
{
    TempDir dir("gpsfeed-symlink");
    Receiver r(dir / "ttyUSB0");
    r.send(receiverburst(FIXES[0]));
    std::string fifo = dir / "gps.fifo";
    ASSERT_TRUE(writetext(dir / "file", "precious\n"));
    {
        Feeder feeder(dir, {r.link, fifo});
        EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[0]))), answer(viewerline(FIXES[0])));
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        ASSERT_EQ(symlink((dir / "file").c_str(), fifo.c_str()), 0);
        pause(0.5);
        EXPECT_EQ(feeder.stop(), 0);
        EXPECT_EQ(slurp(dir / "file"), "precious\n");
        struct stat st;
        EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(count(feeder.err(), "writing nothing there"), 1u) << feeder.err();
    }
    std::string real = dir / "real.fifo";
    ASSERT_EQ(mkfifo(real.c_str(), 0600), 0);
    std::string link = dir / "link.fifo";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    Feeder feeder(dir, {r.link, link});
    EXPECT_EQ(sampleuntil(link, answer(viewerline(FIXES[0]))), answer(viewerline(FIXES[0])));
    EXPECT_EQ(feeder.stop(), 0);
    EXPECT_TRUE(exists(link));
    EXPECT_EQ(feeder.err().find("FIFO"), std::string::npos) << feeder.err();
}

// Whether the process holds a descriptor of the file.
bool holdsfile(pid_t pid, const std::string &path)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        found = found || (n > 0 && std::string(target, (size_t)n) == path);
    }
    closedir(d);
    return found;
}

// Two feeders on one FIFO: the one that made it ends and removes it; the other makes it
// again at its next look, says so once, and the viewer's samples go on.
TEST(GpsFeed, AFifoLostWhileItRunsIsMadeAgain)
{
    TempDir dir("gpsfeed-lost");
    Receiver r(dir / "ttyUSB0");
    r.send(receiverburst(FIXES[1]));
    std::string fifo = dir / "gps.fifo";
    TempDir firstdir("gpsfeed-lost-first");
    auto first = std::make_unique<Feeder>(firstdir, std::vector<std::string>{r.link, fifo});
    Feeder second(dir, {r.link, fifo});
    // The second must have found the first one's FIFO before that goes; a slow start
    // (under the sanitizers, say) would otherwise make it afresh.
    for (int i = 0; i < 1000 && !holdsfile(second.pid, fifo); i++)
        pause(0.01);
    ASSERT_TRUE(holdsfile(second.pid, fifo));
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[1]))), answer(viewerline(FIXES[1])));
    EXPECT_EQ(first->stop(), 0);
    first.reset();
    // Within a look or two; until then the viewer's open finds nothing and it tries again.
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[1])), 10), answer(viewerline(FIXES[1])));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sample(fifo, 1), answer(viewerline(FIXES[1])));
    std::string err = second.err();
    EXPECT_EQ(count(err, "karvo-gpsfeed: the FIFO " + fifo + " was gone; made again\n"), 1u) << err;
    // The FIFO made again is the second feeder's: it goes at its end.
    EXPECT_EQ(second.stop(), 0);
    EXPECT_FALSE(exists(fifo));
}

// A process that holds the FIFO open for reading and never reads: the answers do not queue
// behind each other, and the viewer's next sample is the fix of that moment, alone.
TEST(GpsFeed, AReaderThatNeverReadsCostsNothingAndDelaysNoOtherReader)
{
    TempDir dir("gpsfeed-holder");
    Receiver r(dir / "ttyUSB0");
    r.send(receiverburst(FIXES[2]));
    std::string fifo = dir / "gps.fifo";
    Feeder feeder(dir, {r.link, fifo});
    ASSERT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[2]))), answer(viewerline(FIXES[2])));
    int holder = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    pause(2);
    int bytes = -1;
    ASSERT_EQ(ioctl(holder, FIONREAD, &bytes), 0);
    EXPECT_LE(bytes, (int)answer(viewerline(FIXES[2])).size());
    // The receiver moves on: the sample holds the new fix, one answer and nothing older.
    r.send(receiverburst(FIXES[3]));
    pause(0.5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sample(fifo), answer(viewerline(FIXES[3])));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    close(holder);
}

TEST(GpsFeed, ArgumentsThatDoNotFitAreRefusedWithTheUsage)
{
    TempDir dir("gpsfeed-args");
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"-"},
             {"-", dir / "f", "--baud", "1234"},
             {"-", dir / "f", "--baud"},
             {"-", dir / "f", "--stale", "0"},
             {"-", dir / "f", "--stale", "x"},
             {"gpsd:", dir / "f"},
             {"gpsd:host:port", dir / "f"},
             {"-", dir / "f", "--bogus", "1"},
             // Help is asked for only where an option goes: a receiver or FIFO named so is
             // a mistake.
             {"-h", dir / "f"},
             {"--help", dir / "f", "--stale", "3"},
             {"-", "-h"},
             {"-", "--help"},
             {"-", dir / "f", "--stale", "-h"},
             {"-", dir / "f", "--track"},
             {"-", dir / "f", "--track", ""},
         }) {
        args.insert(args.begin(), "karvo-gpsfeed");
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args.back();
        EXPECT_NE(r.err.find("karvo-gpsfeed"), std::string::npos);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir / "f"));
        EXPECT_FALSE(exists("-h"));
        EXPECT_FALSE(exists("--help"));
    }
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--help"},
             {"-", dir / "f", "-h"},
             {"-", dir / "f", "--stale", "3", "--help"},
         }) {
        args.insert(args.begin(), "karvo-gpsfeed");
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.out.rfind("usage: karvo-gpsfeed SOURCE FIFO", 0), 0u) << r.out;
        EXPECT_FALSE(exists(dir / "f"));
    }
}

// A GPS daemon stand-in: listens on the loopback address, takes the watch command of
// every client and sends its JSON greeting and the NMEA it is given: ten times a second,
// not at all (a daemon that keeps the connection and falls silent), or as fast as the
// client takes it (one that floods it).
enum GpsdKind { GPSD_STEADY, GPSD_SILENT, GPSD_FLOOD };
struct GpsdStandin {
    int listener = -1;
    int port = 0;
    GpsdKind kind;
    std::atomic<bool> running{true};
    std::atomic<int> clients{0};
    std::mutex lock;
    std::string watch; // the first command a client sent
    std::string nmea;
    std::thread server;

    explicit GpsdStandin(const std::string &stream, GpsdKind k = GPSD_STEADY) : kind(k), nmea(stream)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, (struct sockaddr *)&a, sizeof a), 0);
        socklen_t size = sizeof a;
        getsockname(listener, (struct sockaddr *)&a, &size);
        port = ntohs(a.sin_port);
        EXPECT_EQ(listen(listener, 4), 0);
        server = std::thread([this] { serve(); });
    }
    ~GpsdStandin()
    {
        running = false;
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
    }
    std::string firstwatch()
    {
        std::lock_guard<std::mutex> hold(lock);
        return watch;
    }
    // The first client is dropped after two seconds of NMEA; later ones keep the line.
    void serve()
    {
        for (;;) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0 || !running)
                break;
            int n = ++clients;
            std::string greeting = "{\"class\":\"VERSION\",\"release\":\"3.22\"}\r\n";
            send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            char buffer[256] = {0};
            struct pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 5000) > 0 && read(c, buffer, sizeof buffer - 1) > 0) {
                std::lock_guard<std::mutex> hold(lock);
                if (watch.empty())
                    watch = buffer;
            }
            if (kind == GPSD_STEADY)
                for (int i = 0; running && (n > 1 || i < 20); i++) {
                    if (send(c, nmea.data(), nmea.size(), MSG_NOSIGNAL) < 0)
                        break;
                    pause(0.1);
                }
            else
                holdorflood(c);
            close(c);
        }
    }
    // Until the client closes or the stand-in ends.
    void holdorflood(int c)
    {
        size_t at = 0;
        while (running) {
            struct pollfd p = {c, (short)(POLLIN | (kind == GPSD_FLOOD ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 100) < 0)
                break;
            char b[64];
            if ((p.revents & POLLIN) && read(c, b, sizeof b) <= 0)
                break;
            if (p.revents & POLLOUT) {
                std::string now = flooded();
                ssize_t n = send(c, now.data() + at % now.size(), now.size() - at % now.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN)
                    break;
                at += n > 0 ? (size_t)n : 0;
            }
        }
    }
    std::string flooded()
    {
        std::lock_guard<std::mutex> hold(lock);
        return nmea;
    }
    void floodwith(const std::string &stream)
    {
        std::lock_guard<std::mutex> hold(lock);
        nmea = stream;
    }
};

TEST(GpsFeed, AGpsDaemonIsAskedForRawNmeaAndADroppedConnectionIsMadeAgain)
{
    TempDir dir("gpsfeed-gpsd");
    std::string fifo = dir / "gps.fifo";
    GpsdStandin gpsd(receiverburst(FIXES[2]));
    std::string name = "gpsd:127.0.0.1:" + std::to_string(gpsd.port);
    Feeder feeder(dir, {name, fifo});
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[2]))), answer(viewerline(FIXES[2])));
    EXPECT_EQ(gpsd.firstwatch(), "?WATCH={\"enable\":true,\"raw\":1}\n");
    // The stand-in drops the first connection; the feeder connects again within a second
    // or two and says so once each way.
    for (int i = 0; i < 100 && gpsd.clients < 2; i++)
        pause(0.05);
    EXPECT_EQ(gpsd.clients, 2);
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[2]))), answer(viewerline(FIXES[2])));
    EXPECT_EQ(feeder.err(), "karvo-gpsfeed: " + name + ": end of data; trying again every second\n"
                            "karvo-gpsfeed: " + name + ": receiving again\n");
    // Without a daemon: void lines, and one line on standard error.
    TempDir other("gpsfeed-nogpsd");
    Feeder lonely(other, {"gpsd:127.0.0.1:1", other / "gps.fifo"});
    EXPECT_EQ(sample(other / "gps.fifo"), answer(voidrmc()));
    pause(2.5);
    EXPECT_EQ(lonely.err(), "karvo-gpsfeed: gpsd:127.0.0.1:1: Connection refused; trying again every second\n");
}

// Tends, polls and reads the source for up to seconds of real time while its clock stands
// at now.
void drive(Source *s, double now, double seconds)
{
    for (int i = 0; i < seconds * 100; i++) {
        tendsource(s, now);
        struct pollfd p = {s->fd, sourceevents(s), 0};
        std::vector<std::string> got;
        if (!p.events)
            pause(0.01);
        else if (poll(&p, 1, 10) > 0)
            readsource(s, p.revents, now, &got);
    }
}

// By the source's own clock: a connection that brings nothing for ten seconds is closed and
// made again, said once however often it falls silent; one that brings bytes is kept.
TEST(GpsFeedDaemon, AConnectionSilentForTenSecondsIsMadeAgainWithOneLine)
{
    GpsdStandin silent("", GPSD_SILENT);
    Source s;
    std::string name = "gpsd:127.0.0.1:" + std::to_string(silent.port);
    ASSERT_EQ(parsesource(name.c_str(), &s), 0);
    testing::internal::CaptureStderr();
    drive(&s, 0, 0.3); // connected and greeted
    ASSERT_GE(s.fd, 0);
    drive(&s, SILENT_SECONDS - 0.1, 0.1);
    EXPECT_GE(s.fd, 0) << "given up too early";
    drive(&s, SILENT_SECONDS + 0.1, 0.1);
    EXPECT_LT(s.fd, 0);
    drive(&s, SILENT_SECONDS + 1.2, 0.3); // a second later: made again
    EXPECT_EQ(silent.clients, 2);
    drive(&s, 2 * SILENT_SECONDS + 1.3, 0.1);
    drive(&s, 2 * SILENT_SECONDS + 2.4, 0.3);
    EXPECT_EQ(silent.clients, 3);
    closesource(&s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo-gpsfeed: " + name + ": no data for 10 s; trying again every second\n");

    GpsdStandin talking(receiverburst(FIXES[0]), GPSD_FLOOD);
    Source t;
    ASSERT_EQ(parsesource(("gpsd:127.0.0.1:" + std::to_string(talking.port)).c_str(), &t), 0);
    testing::internal::CaptureStderr();
    for (double now = 0; now < 3 * SILENT_SECONDS; now += 1)
        drive(&t, now, 0.05);
    EXPECT_GE(t.fd, 0);
    EXPECT_EQ(talking.clients, 1);
    closesource(&t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A name service that does not answer: the lookup runs beside the feeder's loop, which
// goes on at once, and is given up after a few seconds with one line; one at a time, so
// none gather. Once the service answers, the daemon is found by its name.
std::atomic<bool> nameserviceanswers{false};
int silentnameservice(const char *, const char *, const struct addrinfo *, struct addrinfo **)
{
    while (!nameserviceanswers)
        pause(0.01);
    return EAI_AGAIN;
}
int loopbacknameservice(const char *, const char *port, const struct addrinfo *hints, struct addrinfo **found)
{
    return getaddrinfo("127.0.0.1", port, hints, found);
}

TEST(GpsFeedDaemon, ANameServiceThatDoesNotAnswerNeverStopsTheLoop)
{
    GpsdStandin gpsd(receiverburst(FIXES[0]));
    std::string name = "gpsd:gps.example.org:" + std::to_string(gpsd.port);
    Source s;
    ASSERT_EQ(parsesource(name.c_str(), &s), 0);
    auto saved = lookupname;
    lookupname = silentnameservice;
    nameserviceanswers = false;
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    tendsource(&s, 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.1);
    EXPECT_EQ(sourceevents(&s), POLLIN);
    drive(&s, LOOKUP_SECONDS - 0.1, 0.2);
    EXPECT_GE(s.fd, 0) << "given up too early";
    drive(&s, LOOKUP_SECONDS + 0.1, 0.1);
    EXPECT_LT(s.fd, 0);
    // The lookup that was given up has not ended: the next waits for it, silently.
    drive(&s, LOOKUP_SECONDS + 1.2, 0.1);
    EXPECT_LT(s.fd, 0);
    nameserviceanswers = true;
    lookupname = loopbacknameservice;
    for (double now = LOOKUP_SECONDS + 2.3; now < 10 && gpsd.clients == 0; now += 1.1)
        drive(&s, now, 0.3);
    EXPECT_EQ(gpsd.clients, 1);
    drive(&s, 10, 0.5);
    closesource(&s);
    lookupname = saved;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo-gpsfeed: " + name + ": no answer from the name service in 3 s; trying again every second\n"
              "karvo-gpsfeed: " + name + ": receiving again\n");
}

// Numeric addresses and the device's own name are never looked up.
TEST(GpsFeedDaemon, NumericAddressesNeedNoLookup)
{
    Address a;
    for (const char *host : {"127.0.0.1", "::1", "localhost", "192.168.4.1"}) {
        EXPECT_TRUE(numericaddress(host, "2947", &a)) << host;
        EXPECT_GT(a.length, 0u) << host;
    }
    for (const char *host : {"gps.example.org", "localhost.", "gpsbox"})
        EXPECT_FALSE(numericaddress(host, "2947", &a)) << host;
}

// ---------------------------------------------------------------------------------------
// Frugality: the CPU time the kernel counted for the feeder, from /proc (a resource
// check: the time it used, not how fast it was).

// The resident memory may grow by this much after the start: nothing that grows with the
// sentences or the readers. AddressSanitizer's quarantine keeps freed blocks resident.
#if defined(__SANITIZE_ADDRESS__)
const long FLAT_KB = 2048;
#else
const long FLAT_KB = 64;
#endif
// The share of a core a flooding daemon may cost the feeder: what it needs at 115200
// baud (well under 1 %) and a few percent. AddressSanitizer makes every byte dearer, and so
// does an ARM core (the suite's ARM builds run under qemu-user).
#if defined(__SANITIZE_ADDRESS__) || defined(__arm__)
const double FLOODED_SHARE = 0.15;
#else
const double FLOODED_SHARE = 0.05;
#endif

TEST(GpsFeed, UsesAtMostOnePercentOfACoreWithTenSentencesASecondAndWithoutReceiver)
{
    const double SECONDS = 10;
    struct Case {
        const char *name;
        bool receiver;
    } cases[] = {{"ten sentences a second", true}, {"no receiver", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("gpsfeed-cpu");
        Receiver r(dir / "ttyS1");
        if (!c.receiver)
            r.pullout();
        Feeder feeder(dir, {r.link, dir / "gps.fifo", "--baud", "115200"});
        if (c.receiver) {
            // Ten sentences a second: an RMC and nine others, in one burst.
            std::string burst = receiverburst(FIXES[4]);
            r.send(burst, 1.0);
            ASSERT_EQ(count(burst, "\r\n"), 10u);
        }
        pause(1); // started and settled
        long ticks = cputicks(feeder.pid), kb = residentkb(feeder.pid);
        ASSERT_GE(ticks, 0);
        // A reader every half second, as a viewer averaging its samples would do at most.
        for (int i = 0; i < SECONDS * 2; i++) {
            EXPECT_NE(sample(dir / "gps.fifo"), "(no answer)");
            pause(0.5);
        }
        long used = cputicks(feeder.pid) - ticks;
        double share = (double)used / sysconf(_SC_CLK_TCK) / SECONDS;
        EXPECT_LE(share, 0.01) << used << " ticks in " << SECONDS << " s";
        EXPECT_LE(residentkb(feeder.pid) - kb, FLAT_KB) << "kB more resident memory";
        printf("karvo-gpsfeed, %s: %ld ticks of %ld a second in %.0f s\n", c.name, used, sysconf(_SC_CLK_TCK),
               SECONDS);
    }
}

// A local daemon that sends as fast as the feeder takes: bounded reads keep its cost at a
// few percent of a core, and what waits unread is dropped, so a new fix gets through
// within a second.
TEST(GpsFeed, ADaemonThatFloodsTheFeederCostsItLittleAndItsNewFixGetsThrough)
{
    TempDir dir("gpsfeed-flood");
    std::string fifo = dir / "gps.fifo";
    auto stream = [](const Fix &f) {
        std::string s;
        for (int i = 0; i < 40; i++)
            s += receiverburst(f);
        return s;
    };
    GpsdStandin gpsd(stream(FIXES[4]), GPSD_FLOOD);
    Feeder feeder(dir, {"gpsd:127.0.0.1:" + std::to_string(gpsd.port), fifo});
    ASSERT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[4]))), answer(viewerline(FIXES[4])));
    const double SECONDS = 3;
    long ticks = cputicks(feeder.pid);
    ASSERT_GE(ticks, 0);
    pause(SECONDS);
    double share = (double)(cputicks(feeder.pid) - ticks) / sysconf(_SC_CLK_TCK) / SECONDS;
    EXPECT_LE(share, FLOODED_SHARE);
    printf("karvo-gpsfeed, flooded: %.1f %% of a core\n", share * 100);
    gpsd.floodwith(stream(FIXES[1]));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[1])), 100), answer(viewerline(FIXES[1])));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// ---------------------------------------------------------------------------------------
// The viewer's "GPS-Pos" through the feeder, on a map karvo-mapconfig made at the fix

// The menu's grid on a 480 x 272 screen with margin 15.
const int GPSPOS_BUTTON[2] = {80, 136};

// The keys of a configuration file, as key=value lines.
std::map<std::string, std::string> configvalues(const std::string &text)
{
    std::map<std::string, std::string> values;
    for (const std::string &line : splitlines(text)) {
        size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(GpsFeedViewer, GpsPosCentresOnTheFixOfEveryReceiver)
{
    const int ZOOM = 14;
    for (const Fix &f : FIXES) {
        SCOPED_TRACE(f.name);
        MapDir map("feedview");
        // A 3 x 3 tile map around the fix, configured by karvo-mapconfig.
        double lat = 0, lon = 0;
        ASSERT_EQ(process_latitude(f.viewerlat, &lat), 0);
        ASSERT_EQ(process_longitude(f.viewerlon, &lon), 0);
        double world = std::ldexp(1.0, ZOOM);
        int tx = (int)std::floor(mercatorx(*f.ew == 'W' ? -lon : lon, world));
        int ty = (int)std::floor(mercatory(*f.ns == 'S' ? -lat : lat, world));
        map.writegrid(ZOOM, tx - 1, ty - 1, 3, 3);
        std::string fifo = map.path("gps.fifo");
        Result made = run({"karvo-mapconfig", map.dir, "--gpsfifo", fifo});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "") << "no warning away from the equator and the prime meridian";
        std::map<std::string, std::string> values = configvalues(map.readfile("config-14.txt"));
        EXPECT_EQ(values["gpsfifo"], fifo);
        values["debug"] = "1";
        values["screenrecord"] = "1";
        map.writeconfig(values);

        Receiver r(map.path("ttyacm0"));
        r.send(receiverburst(f));
        Feeder feeder(map.dir, {r.link, fifo});
        Viewer v(map);
        ASSERT_GT(v.passinfoscreen(), 0) << v.err();
        ASSERT_GT(v.tap(v.width / 2, v.height / 2), 0); // the cross, then the menu
        ASSERT_GT(v.waitready(), 0);
        ASSERT_GT(v.tap(GPSPOS_BUTTON[0], GPSPOS_BUTTON[1]), 0);
        ASSERT_GT(v.waitframe(), 0) << v.err(); // the map at its new place
        std::string err = v.err();
        EXPECT_NE(err.find("5 of 5 evaluations are ok\n"), std::string::npos) << err;

        // The fix's pixel by the viewer's own arithmetic on the line it must be given.
        snprintf(configfile, sizeof configfile, "%s", map.path("config.txt").c_str());
        testing::internal::CaptureStderr();
        read_config();
        testing::internal::GetCapturedStderr();
        double lons[5], lats[5];
        for (int i = 0; i < 5; i++)
            ASSERT_EQ(process_nmea_rmc(viewerline(f).c_str(), &lons[i], &lats[i]), 0);
        int x, y;
        geotoxy(meanvalue(lats, 5), meanvalue(lons, 5), &x, &y);
        auto seen = viewports(err);
        ASSERT_EQ(seen.size(), 2u) << err;
        EXPECT_EQ(seen[1], std::make_pair(x - v.width / 2, y - v.height / 2));
    }
}

// karvo-mapconfig's warning for levels where GPS-Pos cannot centre.
TEST(GpsFeedPlaces, MapconfigWarnsOfMapsAtTheEquatorOrThePrimeMeridian)
{
    struct Case {
        const char *name;
        double lat, lon;
        const char *warning; // after "the map "; "" for none
    } cases[] = {
        {"Munich", 48.14, 11.58, ""},
        {"a tenth of a degree south", -0.1, 20.0, ""},
        {"0.045 degrees north", 0.045, 20.0, "comes within 0.05 degrees of the equator"},
        {"Greenwich", 51.48, -0.035, "comes within 0.05 degrees of the prime meridian"},
        {"across the equator", 0.0, 20.0, "spans the equator"},
        {"Gulf of Guinea", 0.0, 0.0, "spans the equator and the prime meridian"},
        {"equator, near the meridian", 0.0, 0.04, "spans the equator and comes within 0.05 degrees of the prime meridian"},
    };
    const int ZOOM = 14; // a tile is 0.022 degrees wide
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapDir map("gpsplaces");
        double world = std::ldexp(1.0, ZOOM);
        // Two tiles by two, the tile corner nearest to the place at the grid's middle.
        int tx = (int)std::lround(mercatorx(c.lon, world)), ty = (int)std::lround(mercatory(c.lat, world));
        map.writegrid(ZOOM, tx - 1, ty - 1, 2, 2);
        Result r = run({"karvo-mapconfig", map.dir, "--zoom", "14"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string want = *c.warning ? std::string("karvo-mapconfig: warning: config-14.txt: GPS-Pos cannot centre "
                                                    "there: the map ") + c.warning + "\n"
                                      : "";
        EXPECT_EQ(r.err, want);
    }
}

// ---------------------------------------------------------------------------------------
// Slow lines: how long a fix stays fresh follows the receiver's interval between RMCs

TEST(GpsFeedPace, AFixStaysFreshForTwoAndAHalfOfTheReceiversRecentIntervalsAtMostThirtySeconds)
{
    std::string rmc = sentence(rmcbody("GN", "4807.038", "N", "01131.000", "E"));
    std::string voidone = sentence("GPRMC,101530.00,V,,,,,,,251226,,,N");
    struct Case {
        const char *name;
        std::vector<double> times; // of the RMC sentences
        double stale, fresh;
    } cases[] = {
        {"no RMC yet", {}, 3, 3},
        {"one RMC", {0}, 3, 3},
        {"once a second", {0, 1, 2, 3}, 3, 3},
        {"4800 baud, full set", {0, 4.6, 9.1, 13.7}, 3, 11.5},
        {"the longest of the recent intervals", {0, 4, 4.5, 9, 9.5}, 3, 11.25},
        {"only the four latest intervals", {0, 5, 6, 7, 8, 9}, 3, 3},
        {"slow, at most 30 s", {0, 12, 24}, 3, 30},
        {"a silence says nothing of the pace", {0, 1, 2, 60, 61}, 3, 3},
        {"a longer --stale wins", {0, 4.6}, 20, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RmcPace pace;
        for (size_t i = 0; i < c.times.size(); i++) {
            noterms(&pace, i % 2 ? voidone : rmc, c.times[i]); // a void RMC keeps the pace too
            // Other sentences and a damaged RMC in between are no RMC of the receiver's.
            noterms(&pace, sentence("GPGGA,101530.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), c.times[i] + 0.3);
            noterms(&pace, sentence(rmcbody("GN", "4807.038", "N", "01131.000", "E"), true), c.times[i] + 0.4);
        }
        EXPECT_DOUBLE_EQ(freshfor(pace, c.stale), c.fresh);
    }
}

// A second's full set of sentences from a receiver that tracks GPS and GLONASS: 2 300
// bytes, which a 4800-baud line (480 bytes a second) takes almost five seconds to carry.
std::string fullset(const Fix &f)
{
    std::vector<std::string> bodies = {
        "GPGGA,101530.00,4807.038,N,01131.000,E,1,12,0.8,545.4,M,46.9,M,,",
        "GNGSA,A,3,02,05,06,09,12,13,17,19,20,25,29,,1.4,0.8,1.1",
        "GNGSA,A,3,65,66,72,73,74,81,82,,,,,,1.4,0.8,1.1",
    };
    for (int i = 1; i <= 4; i++)
        bodies.push_back("GPGSV,4," + std::to_string(i) + ",14,02,45,123,40,05,33,251,38,06,12,045,31,09,67,301,44");
    for (int i = 1; i <= 3; i++)
        bodies.push_back("GLGSV,3," + std::to_string(i) + ",10,65,33,057,36,66,71,331,41,72,15,201,29,73,54,102,43");
    bodies.push_back(rmcbody(f.talker, f.lat, f.ns, f.lon, f.ew, f.tail));
    bodies.push_back("GPVTG,77.5,T,,M,0.4,N,0.7,K,A");
    bodies.push_back("GPGLL,4807.038,N,01131.000,E,101530.00,A,A");
    bodies.push_back("GPZDA,101530.00,25,12,2026,00,00");
    bodies.push_back("GPGST,101530.00,12.3,2.1,1.4,45.0,1.8,1.6,3.2");
    bodies.push_back("GPGRS,101530.00,1,-0.5,0.8,1.2,-0.3,0.9,-1.1,0.4,0.2,-0.7,0.6,0.3,-0.2");
    bodies.push_back("GPGBS,101530.00,1.8,1.6,3.2,,,,");
    for (int i = 0; i < 14; i++)
        bodies.push_back("PUBX,03,14,2,U,123,45,40,064,5,e,251,33,38,020,6,-,045,12,31,000,9,U,301,67,44,128");
    bodies.push_back("GPTXT,01,01,02,ANTENNA OK");
    std::string set;
    for (const std::string &b : bodies)
        set += sentence(b) + "\r\n";
    return set;
}

TEST(GpsFeed, AReceiverAt4800BaudWithAFullSetStaysFreshForGpsPosAndStillGoesVoidWhenSilent)
{
    TempDir dir("gpsfeed-4800");
    Receiver r(dir / "ttyS0");
    std::string fifo = dir / "gps.fifo";
    const Fix &f = FIXES[0];
    std::string set = fullset(f);
    const double BYTES_A_SECOND = 480, SET_SECONDS = set.size() / BYTES_A_SECOND;
    ASSERT_GT(SET_SECONDS, 4.0) << set.size() << " bytes";
    // The line's pace: a tenth of a second's bytes every tenth of a second.
    std::atomic<bool> sending{true};
    std::thread line([&] {
        for (size_t at = 0; sending; at = (at + 48) % set.size()) {
            std::string piece = (set + set).substr(at, 48);
            ssize_t n = write(r.master, piece.data(), piece.size());
            (void)n;
            pause(0.1);
        }
    });
    Feeder feeder(dir, {r.link, fifo, "--baud", "4800"});
    ASSERT_EQ(sampleuntil(fifo, answer(viewerline(f)), 400), answer(viewerline(f)));
    // The second RMC gives the receiver's pace; from then on no reader gets a void line.
    pause(SET_SECONDS + 0.5);
    int voids = 0, samples = 0;
    for (double end = monotonic() + SET_SECONDS * 1.5; monotonic() < end; samples++) {
        voids += sample(fifo) != answer(viewerline(f));
        pause(0.2);
    }
    EXPECT_EQ(voids, 0) << "of " << samples << " samples";
    // GPS-Pos, as the viewer averages its five samples.
    snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", fifo.c_str());
    debug = 0;
    double lon = 0, lat = 0, wantlon = 0, wantlat = 0;
    ASSERT_EQ(process_nmea_rmc(viewerline(f).c_str(), &wantlon, &wantlat), 0);
    testing::internal::CaptureStderr();
    avggps(5, &lon, &lat);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("5 of 5 evaluations are ok\n"), 0u) << err;
    EXPECT_EQ(lon, wantlon);
    EXPECT_EQ(lat, wantlat);
    // Silent: the fix goes void within 2.5 of the receiver's intervals.
    sending = false;
    line.join();
    double silent = monotonic();
    EXPECT_EQ(sampleuntil(fifo, answer(voidrmc()), 600), answer(voidrmc()));
    double took = monotonic() - silent;
    EXPECT_LT(took, 2.5 * SET_SECONDS + 2.0);
    EXPECT_EQ(count(feeder.err(), "NMEA at"), 0u) << "the speed was given: " << feeder.err();
}

} // namespace
