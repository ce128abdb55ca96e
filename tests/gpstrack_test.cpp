// The track the GPS feeder keeps on the card: which of the receiver's sentences go into
// it, the day files as other programs read them, and what a SIGKILL, a power cut, a full
// card and a card that stops answering leave of them. The receiver here is the feeder's
// standard input, which a log or the test's own pipe fills.
#include "config/settings.h"
#include "files.h"
#include "geo/nmea.h"
#include "gpsfeed/rmcline.h"
#include "gpsfeed/track.h"
#include "process.h"
#include "rmcsentence.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const double METRES_A_DEGREE = 6371000.0 * M_PI / 180.0;

// "ddmm.mmmmmmmm" (or dddmm for the longitude) of a signed position, as a survey receiver
// writes it, and its hemisphere.
std::string nmeaangle(double degrees, int degreedigits, const char *sides, std::string *side)
{
    *side = std::string(1, sides[degrees < 0]);
    degrees = std::fabs(degrees);
    int whole = (int)degrees;
    char text[32];
    snprintf(text, sizeof text, "%0*d%011.8f", degreedigits, whole, (degrees - whole) * 60.0);
    return text;
}

// One fix of a walk: when, in seconds from midnight UTC at the start of 25 December 2026,
// and where.
struct Step {
    int second;
    double lat, lon;
};

std::string timeof(int second)
{
    char text[16];
    int s = second % 86400;
    snprintf(text, sizeof text, "%02d%02d%02d.00", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string dateof(int second)
{
    char text[16];
    snprintf(text, sizeof text, "%02d1226", 25 + second / 86400);
    return text;
}

std::string rmcof(const Step &p, const char *mode = "R")
{
    std::string ns, ew;
    std::string lat = nmeaangle(p.lat, 2, "NS", &ns), lon = nmeaangle(p.lon, 3, "EW", &ew);
    return nmeasentence("GNRMC," + timeof(p.second) + ",A," + lat + "," + ns + "," + lon + "," + ew +
                        ",0.85,14.2," + dateof(p.second) + ",,," + mode);
}

std::string ggaof(const Step &p)
{
    std::string ns, ew;
    std::string lat = nmeaangle(p.lat, 2, "NS", &ns), lon = nmeaangle(p.lon, 3, "EW", &ew);
    return nmeasentence("GNGGA," + timeof(p.second) + "," + lat + "," + ns + "," + lon + "," + ew +
                        ",4,18,0.6,531.204,M,47.781,M,1.0,0001");
}

// A walk north from 48.1 N 11.5 E at metres a second, one fix a second from second start.
std::vector<Step> walk(int start, int seconds, double metres)
{
    std::vector<Step> steps;
    for (int i = 0; i < seconds; i++)
        steps.push_back({start + i, 48.1 + i * metres / METRES_A_DEGREE, 11.5});
    return steps;
}

// The receiver's second: other sentences around the RMC and the GGA, as a u-blox orders
// them (RMC first).
std::string secondof(const Step &p)
{
    return rmcof(p) + "\r\n" + nmeasentence("GNVTG,14.2,T,,M,0.85,N,1.57,K,R") + "\r\n" + ggaof(p) + "\r\n" +
           nmeasentence("GNGSA,A,3,02,05,06,09,12,13,17,19,20,25,29,,1.4,0.8,1.1") + "\r\n";
}

// What the track keeps of a second: the GGA, then the RMC.
std::string kept(const Step &p) { return ggaof(p) + "\r\n" + rmcof(p) + "\r\n"; }

std::vector<std::string> chosen(Track &t)
{
    std::vector<std::string> lines;
    for (const TrackPoint &p : t.points)
        lines.push_back(p.day + " " + p.lines);
    t.points.clear();
    return lines;
}

// ---------------------------------------------------------------------------------------
// Which sentences are kept

TEST(TrackChoice, TheRmcAndTheGgaOfItsSecondAreKeptAsTheyCameInEitherOrder)
{
    Step a = {0, 48.1, 11.5}, b = {1, 48.1001, 11.5}, c = {2, 48.1002, 11.5};
    std::string day = "2026-12-25 ";
    struct Case {
        const char *name;
        std::vector<std::string> sentences;
        std::vector<std::string> points; // after the sentences, before any wait
        std::vector<std::string> later;  // two seconds later
    } cases[] = {
        {"the GGA after the RMC", {rmcof(a), ggaof(a), rmcof(b), ggaof(b)}, {day + kept(a), day + kept(b)}, {}},
        {"the GGA before the RMC", {ggaof(a), rmcof(a), ggaof(b), rmcof(b)}, {day + kept(a), day + kept(b)}, {}},
        {"no GGA: the next RMC or the wait sends it alone",
         {rmcof(a), rmcof(b)},
         {day + rmcof(a) + "\r\n"},
         {day + rmcof(b) + "\r\n"}},
        {"a GGA of another second is not its GGA",
         {ggaof(a), rmcof(b), ggaof(c)},
         {},
         {day + rmcof(b) + "\r\n"}},
        {"a damaged GGA is not taken",
         {rmcof(a), ggaof(a).substr(0, 40), ggaof(a) + "x"},
         {},
         {day + rmcof(a) + "\r\n"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Track t;
        for (const std::string &s : k.sentences)
            choosetrack(&t, s, 100.0);
        EXPECT_EQ(chosen(t), k.points);
        duetrack(&t, 101.0, false);
        EXPECT_EQ(chosen(t), std::vector<std::string>{}) << "a second later it still waits";
        duetrack(&t, 102.0, false);
        EXPECT_EQ(chosen(t), k.later);
    }
}

TEST(TrackChoice, AFixIsKeptWhenItMovedMoreThanFiveMetresOrAMinuteAfterTheLastOne)
{
    const double m = 1.0 / METRES_A_DEGREE; // a metre north, in degrees
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<int> kept; // indexes into steps
    } cases[] = {
        {"resting on a table, a metre or two of noise",
         {{0, 48.1, 11.5}, {1, 48.1 + 2 * m, 11.5}, {30, 48.1 - 2 * m, 11.5}, {59, 48.1 + 4 * m, 11.5},
          {60, 48.1 + 3 * m, 11.5}, {61, 48.1, 11.5}, {121, 48.1, 11.5}},
         {0, 4, 6}},
        {"walking at 1.5 m a second", walk(0, 10, 1.5), {0, 4, 8}},
        {"driving at 15 m a second", walk(0, 4, 15), {0, 1, 2, 3}},
        {"east, where a degree is shorter", {{0, 60, 11.5}, {1, 60, 11.5 + 8 * m}, {2, 60, 11.5 + 13 * m}}, {0, 2}},
        {"across the date line", {{0, 10, 179.99999}, {1, 10, -179.99999}, {2, 10, -179.9999}}, {0, 2}},
        {"the time going back (another receiver)", {{100, 48.1, 11.5}, {50, 48.1, 11.5}}, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Track t;
        std::vector<std::string> want;
        for (int i : c.kept)
            want.push_back("2026-12-25 " + rmcof(c.steps[i]) + "\r\n");
        for (const Step &s : c.steps) {
            choosetrack(&t, rmcof(s), 0);
            duetrack(&t, 0, true);
        }
        EXPECT_EQ(chosen(t), want);
    }
}

TEST(TrackChoice, OnlyFixesOfTheReceiverGoInAndEachUnderItsOwnUtcDay)
{
    Step p = {0, -33.8688, 151.2093};
    std::string valid = rmcof(p);
    std::string spoilt = valid;
    spoilt[spoilt.size() - 1] = spoilt[spoilt.size() - 1] == '0' ? '1' : '0';
    for (const std::string &s : {rmcof(p, "E"), rmcof(p, "S"), rmcof(p, "N"), spoilt,
                                 nmeasentence("GNRMC," + timeof(0) + ",V,,,,,,," + dateof(0) + ",,,N"),
                                 nmeasentence("GNRMC,,A,3352.1280,S,15112.5580,E,,,251226,,,A")}) {
        Track t;
        choosetrack(&t, s, 0);
        duetrack(&t, 0, true);
        EXPECT_EQ(chosen(t), std::vector<std::string>{}) << s;
    }
    // Just before and just after midnight UTC, and a receiver that gives no date (the
    // card's clock names the day then).
    Track t;
    choosetrack(&t, rmcof({86399, 48.1, 11.5}), 0);
    choosetrack(&t, rmcof({86400 + 60, 48.1, 11.5}), 0);
    duetrack(&t, 0, true);
    EXPECT_EQ(chosen(t), (std::vector<std::string>{"2026-12-25 " + rmcof({86399, 48.1, 11.5}) + "\r\n",
                                                   "2026-12-26 " + rmcof({86400 + 60, 48.1, 11.5}) + "\r\n"}));
    std::string nodate = nmeasentence("GPRMC,101530.00,A,4807.0380,N,01131.0000,E,0.4,77.5,,,,A");
    choosetrack(&t, nodate, 0);
    duetrack(&t, 0, true);
    time_t now = time(nullptr);
    struct tm u;
    gmtime_r(&now, &u);
    char today[16];
    strftime(today, sizeof today, "%Y-%m-%d", &u);
    EXPECT_EQ(chosen(t), std::vector<std::string>{std::string(today) + " " + nodate + "\r\n"});
}

// ---------------------------------------------------------------------------------------
// The feeder keeping the track

// The feeder on standard input from path (a log, or a FIFO the test writes), its errors
// in DIR/NAME.err.
struct TrackFeeder {
    std::string err;
    pid_t pid = -1;
    TrackFeeder(const TempDir &dir, const std::string &input, const std::string &track,
                const std::string &name = "feeder")
        : err(dir / (name + ".err"))
    {
        pid = startprogram({"/bin/sh", "-c", "exec \"$0\" - \"$1\" --track \"$2\" <\"$3\" 2>\"$4\"",
                            programpath("karvo-gpsfeed"), dir / "gps.fifo", track, input, err});
        EXPECT_GT(pid, 0);
    }
    ~TrackFeeder() { end(SIGKILL); }
    int end(int signal)
    {
        if (pid <= 0)
            return -1;
        kill(pid, signal);
        int status = waitchild(pid, 20);
        pid = -1;
        return status;
    }
};

// Waits until check() holds, at most seconds.
template <typename Check> bool waitfor(Check check, double seconds = 10)
{
    for (double end = monotonic() + seconds; monotonic() < end; usleep(20000))
        if (check())
            return true;
    return check();
}

// The viewer's own read of the FIFO: 0 and the line when the feeder answered within 2 s.
int viewerread(const std::string &fifo, std::string *line)
{
    snprintf(gpsfifo_name, sizeof gpsfifo_name, "%s", fifo.c_str());
    char text[256] = "";
    int result = readgpsfifowithin(text, 2000);
    *line = text;
    return result;
}

// The complete lines of a track file, and whether a cut line ends it.
std::vector<std::string> wholelines(const std::string &text, bool *cut = nullptr)
{
    std::vector<std::string> lines = splitlines(text);
    bool open = !text.empty() && text.back() != '\n';
    if (cut)
        *cut = open;
    if (open)
        lines.pop_back();
    return lines;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

size_t rmcs(const std::string &text) { return count(text, "$GNRMC"); }

std::string trimcr(std::string s)
{
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

TEST(TrackFile, AWalkAcrossMidnightGoesIntoOneFilePerUtcDayWithTheReceiversOwnSentences)
{
    TempDir dir("track-walk");
    std::vector<Step> steps = walk(86400 - 20, 40, 1.5); // 23:59:40 to 00:00:19
    std::string log, day1, day2;
    for (const Step &s : steps)
        log += secondof(s);
    for (size_t i = 0; i < steps.size(); i += 4)
        (steps[i].second < 86400 ? day1 : day2) += kept(steps[i]);
    ASSERT_TRUE(writetext(dir / "walk.nmea", log));
    TrackFeeder feeder(dir, dir / "walk.nmea", dir / "tracks");
    std::string line;
    ASSERT_TRUE(waitfor([&] { return viewerread(dir / "gps.fifo", &line) == 0 && line.find("A,48") != std::string::npos; }));
    // The last fix waits for its GGA until the end, which writes it, syncs and closes.
    EXPECT_TRUE(waitfor([&] { return slurp(dir / "tracks/track-2026-12-26.nmea").size() > 0; }));
    EXPECT_EQ(feeder.end(SIGTERM), 0);
    EXPECT_EQ(slurp(dir / "tracks/track-2026-12-25.nmea"), day1);
    EXPECT_EQ(slurp(dir / "tracks/track-2026-12-26.nmea"), day2);
    // The input's end and the writer's files are said by two threads, in either order.
    std::vector<std::string> said = splitlines(slurp(feeder.err));
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"karvo-gpsfeed: standard input: end of data; no more fixes from it",
                                              "karvo-gpsfeed: track: writing " + dir / "tracks/track-2026-12-25.nmea",
                                              "karvo-gpsfeed: track: writing " + dir / "tracks/track-2026-12-26.nmea"}));
    // A second run that day goes on in the same file.
    ASSERT_TRUE(writetext(dir / "more.nmea", secondof({86400 + 100, 48.2, 11.5})));
    TrackFeeder again(dir, dir / "more.nmea", dir / "tracks", "again");
    EXPECT_TRUE(waitfor([&] { return slurp(again.err).find("end of data") != std::string::npos; }));
    EXPECT_EQ(again.end(SIGTERM), 0);
    EXPECT_EQ(slurp(dir / "tracks/track-2026-12-26.nmea"), day2 + kept({86400 + 100, 48.2, 11.5}));
}

// The route of the card's README: gpsbabel -i nmea -f track-....nmea -o gpx -F track.gpx.
TEST(TrackFile, ADayComesHomeAsAGpxFileThroughGpsbabel)
{
    if (!succeeds({"gpsbabel", "-V"}))
        GTEST_SKIP() << "no gpsbabel here (apt-get install gpsbabel)";
    TempDir dir("track-gpx");
    std::vector<Step> steps;
    for (int i = 0; i < 20; i++) // a zig-zag in all four quarters of the world's sign
        steps.push_back({i * 7, (i % 2 ? -1 : 1) * (33.8688 + i * 0.0003), (i % 4 < 2 ? 1 : -1) * (151.2093 - i * 0.0002)});
    std::string log;
    for (const Step &s : steps)
        log += secondof(s);
    ASSERT_TRUE(writetext(dir / "walk.nmea", log));
    TrackFeeder feeder(dir, dir / "walk.nmea", dir.path);
    std::string track = dir / "track-2026-12-25.nmea";
    EXPECT_TRUE(waitfor([&] { return rmcs(slurp(track)) == steps.size(); }));
    EXPECT_EQ(feeder.end(SIGTERM), 0);
    Result r = run({"/bin/sh", "-c", "exec gpsbabel -i nmea -f \"$0\" -o gpx -F \"$1\"", track, dir / "track.gpx"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string gpx = slurp(dir / "track.gpx");
    std::vector<Step> got;
    for (size_t at = gpx.find("<trkpt "); at != std::string::npos; at = gpx.find("<trkpt ", at + 1)) {
        double lat = 0, lon = 0;
        ASSERT_EQ(sscanf(gpx.c_str() + at, "<trkpt lat=\"%lf\" lon=\"%lf\"", &lat, &lon), 2) << gpx.substr(at, 80);
        got.push_back({0, lat, lon});
    }
    ASSERT_EQ(got.size(), steps.size()) << gpx;
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_NEAR(got[i].lat, steps[i].lat, 1e-8) << i;
        EXPECT_NEAR(got[i].lon, steps[i].lon, 1e-8) << i;
    }
    EXPECT_NE(gpx.find("<time>2026-12-25T00:00:07"), std::string::npos) << "the receiver's time: " << gpx;
}

// Every complete line of a track file is a sentence with its checksum, and they are the
// lines the receiver sent, in its order; a cut line can only end the file.
void expectwholelines(const std::string &text, const std::vector<std::string> &sent, bool *cut)
{
    size_t k = 0;
    for (const std::string &line : wholelines(text, cut)) {
        EXPECT_TRUE(checkedsentence(trimcr(line))) << line;
        while (k < sent.size() && sent[k] != line)
            k++;
        EXPECT_LT(k, sent.size()) << "not sent, or out of order: " << line;
    }
}

TEST(TrackFile, ASigkillInMidWriteAndAPowerCutLeaveWholeLinesAndOneCutLineAtMost)
{
    TempDir dir("track-kill");
    // 20 000 fixes 6 m apart, 3.4 MB that the feeder reads and writes as fast as the
    // test's pipe brings them; killed when 200 kB are on the card.
    std::string log;
    for (const Step &s : walk(0, 20000, 6))
        log += kept(s);
    std::vector<std::string> sent = splitlines(log);
    std::string in = dir / "in.fifo", track = dir / "track-2026-12-25.nmea";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    TrackFeeder feeder(dir, in, dir.path);
    int receiver = open(in.c_str(), O_WRONLY);
    ASSERT_GE(receiver, 0);
    std::thread line([&] {
        signal(SIGPIPE, SIG_IGN);
        for (size_t at = 0; at < log.size();) {
            ssize_t n = write(receiver, log.data() + at, std::min<size_t>(4096, log.size() - at));
            if (n <= 0)
                break;
            at += (size_t)n;
        }
    });
    struct stat st;
    EXPECT_TRUE(waitfor([&] { return stat(track.c_str(), &st) == 0 && st.st_size > 200000; }));
    EXPECT_EQ(feeder.end(SIGKILL), 128 + SIGKILL);
    line.join();
    close(receiver);
    std::string text = slurp(track);
    bool cut = false;
    expectwholelines(text, sent, &cut);
    printf("killed after %zu bytes%s\n", text.size(), cut ? ", in a line" : "");

    // A power cut: the card kept the file up to the middle of a line. The next start goes
    // on in a line of its own, so the cut line is the only damage.
    std::vector<std::string> whole = wholelines(text);
    ASSERT_GT(whole.size(), 2u);
    std::string before;
    for (size_t i = 0; i + 1 < whole.size(); i++)
        before += whole[i] + "\n";
    std::string half = whole.back().substr(0, whole.back().size() / 2);
    ASSERT_TRUE(spill(track, before + half));
    std::string more;
    for (const Step &s : walk(30000, 5, 6))
        more += kept(s);
    ASSERT_TRUE(writetext(dir / "more.nmea", more));
    TrackFeeder again(dir, dir / "more.nmea", dir.path, "again");
    EXPECT_TRUE(waitfor([&] { return slurp(again.err).find("end of data") != std::string::npos; }));
    EXPECT_EQ(again.end(SIGTERM), 0);
    EXPECT_EQ(slurp(track), before + half + "\n" + more);
}

// Runs body in a child with a mount namespace of its own and a tmpfs of the given size
// on each path. The test forks here: the mounts must reach no other test. The child's
// failures fail the test; "" or why it cannot be done here.
template <typename Body> std::string ontmpfs(const std::vector<std::pair<std::string, std::string>> &mounts, Body body)
{
    int why[2];
    if (pipe(why) != 0)
        return strerror(errno);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(why[0]);
        std::string said;
        if (unshare(CLONE_NEWNS) != 0)
            said = std::string("no mount namespace of its own (unshare: ") + strerror(errno) + ")";
        else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            said = std::string("the mounts cannot be made private: ") + strerror(errno);
        for (size_t i = 0; said.empty() && i < mounts.size(); i++)
            if (mount("tmpfs", mounts[i].first.c_str(), "tmpfs", 0, ("size=" + mounts[i].second).c_str()) != 0)
                said = std::string("no tmpfs can be mounted (") + strerror(errno) + ")";
        if (!said.empty()) {
            ssize_t n = write(why[1], said.data(), said.size());
            _exit(n > 0 ? 77 : 78);
        }
        body();
        fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    close(why[1]);
    std::string said = readall(why[0]);
    close(why[0]);
    int status = -1;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed, status " << status;
    return "";
}

// Fills the file system of path up to its last block.
void fill(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::string block(65536, 'x');
    for (size_t piece : {65536, 4096, 512, 1})
        while (write(fd, block.data(), piece) == (ssize_t)piece)
            ;
    close(fd);
}

TEST(TrackFile, AFullCardStopsTheTrackWithOneLineAndEveryWholeLineStaysReadable)
{
    TempDir dir("track-full");
    mkdir((dir / "small").c_str(), 0755);
    mkdir((dir / "card").c_str(), 0755);
    std::string skip = ontmpfs({{dir / "small", "6m"}, {dir / "card", "8m"}}, [&] {
        // Less than 5 MB free from the start: one line, no file, and the answers go on.
        ASSERT_TRUE(writetext(dir / "small/filler", std::string(1536 * 1024, 'x')));
        std::string log;
        for (const Step &s : walk(0, 10, 6))
            log += kept(s);
        ASSERT_TRUE(writetext(dir / "walk.nmea", log));
        {
            TrackFeeder feeder(dir, dir / "walk.nmea", dir / "small", "small");
            EXPECT_TRUE(waitfor([&] { return slurp(feeder.err).find("stops") != std::string::npos; }));
            std::string line;
            EXPECT_EQ(viewerread(dir / "gps.fifo", &line), 0);
            EXPECT_EQ(feeder.end(SIGTERM), 0);
            std::vector<std::string> said = splitlines(slurp(feeder.err));
            std::sort(said.begin(), said.end());
            EXPECT_EQ(said, (std::vector<std::string>{"karvo-gpsfeed: standard input: end of data; no more fixes from it",
                                                      "karvo-gpsfeed: track: less than 5 MB free in " + dir / "small" +
                                                          "; the track stops here"}));
            EXPECT_FALSE(exists(dir / "small/track-2026-12-25.nmea"));
        }
        // Filled while the track is written: the write that finds no room is the last.
        std::string in = dir / "in.fifo";
        ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
        TrackFeeder feeder(dir, in, dir / "card", "card");
        int receiver = open(in.c_str(), O_WRONLY);
        ASSERT_GE(receiver, 0);
        std::vector<Step> steps = walk(0, 400, 6);
        std::string sent;
        for (const Step &s : steps)
            sent += kept(s);
        size_t first = 20 * kept(steps[0]).size();
        ASSERT_EQ(write(receiver, sent.data(), first), (ssize_t)first);
        std::string track = dir / "card/track-2026-12-25.nmea";
        ASSERT_TRUE(waitfor([&] { return rmcs(slurp(track)) == 20; }));
        fill(dir / "card/filler");
        ASSERT_EQ(write(receiver, sent.data() + first, sent.size() - first), (ssize_t)(sent.size() - first));
        EXPECT_TRUE(waitfor([&] { return slurp(feeder.err).find("stops here") != std::string::npos; }));
        // The feeder is still reading what the receiver sent when the card fills; each
        // answer is at most one look old, so the latest fix reaches the viewer soon after.
        std::string line, latest = viewerrmc(rmcof(steps.back())) + "\r";
        EXPECT_TRUE(waitfor([&] { return viewerread(dir / "gps.fifo", &line) == 0 && line == latest; }))
            << "the latest fix, not " << line;
        close(receiver);
        EXPECT_EQ(feeder.end(SIGTERM), 0);
        EXPECT_EQ(count(slurp(feeder.err), "stops here"), 1u) << slurp(feeder.err);
        EXPECT_NE(slurp(feeder.err).find("karvo-gpsfeed: track: " + track + ": No space left on device; the track stops here\n"),
                  std::string::npos) << slurp(feeder.err);
        std::string text = slurp(track);
        bool cut = false;
        expectwholelines(text, splitlines(sent), &cut);
        EXPECT_EQ(sent.compare(0, text.size(), text), 0) << "the lines sent, in order, up to the full card";
        EXPECT_LT(text.size(), sent.size());
        printf("the card took %zu bytes of the track%s\n", text.size(), cut ? ", the last line cut" : "");
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// A FIFO nobody reads in place of the day's file: the writer's write waits for ever once
// 64 kB are in it, as on a card that no longer answers.
TEST(TrackFile, ACardThatStopsAnsweringHoldsUpNeitherTheAnswersNorTheEnd)
{
    TempDir dir("track-stuck");
    ASSERT_EQ(mkfifo((dir / "track-2026-12-25.nmea").c_str(), 0600), 0);
    std::vector<Step> steps = walk(0, 2000, 6);
    std::string log;
    for (const Step &s : steps)
        log += kept(s);
    ASSERT_TRUE(writetext(dir / "walk.nmea", log));
    TrackFeeder feeder(dir, dir / "walk.nmea", dir.path);
    ASSERT_TRUE(waitfor([&] { return slurp(feeder.err).find("end of data") != std::string::npos; }));
    // An answer is at most one look old: the first may come from just before the end of
    // the data, every later one is the last fix.
    std::string line, latest = viewerrmc(rmcof(steps.back())) + "\r";
    EXPECT_TRUE(waitfor([&] { return viewerread(dir / "gps.fifo", &line) == 0 && line == latest; }, 2)) << line;
    // And the answers keep coming while the writer stays stuck.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(waitfor([&] { return viewerread(dir / "gps.fifo", &line) == 0 && line == latest; }, 2)) << line;
    double start = monotonic();
    EXPECT_EQ(feeder.end(SIGTERM), 0);
    EXPECT_LT(monotonic() - start, 8.0);
    EXPECT_NE(slurp(feeder.err).find("karvo-gpsfeed: track: the card takes no more; the last points in " + dir.path +
                                     " may be lost\n"),
              std::string::npos)
        << slurp(feeder.err);
}

} // namespace
