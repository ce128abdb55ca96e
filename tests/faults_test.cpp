// Faults while the real viewer runs: tile files that change under it, a GPS writer that
// dies in the middle of a sentence, and a touchscreen FIFO whose writer comes and goes or
// sends damaged and random records. Each ends in the viewer's documented behaviour, with
// the viewer still running (a sanitizer report would have ended it).
#include "device/fbrender.h"
#include "files.h"
#include "harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const uint16_t GREY = rgb565(0x5A5A5A); // the placeholder tile

// The viewer still runs and has printed no sanitizer report.
void expecthealthy(Viewer &v)
{
    EXPECT_TRUE(v.running()) << "status " << v.status << "\n" << v.err();
    std::string err = v.err();
    EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
    EXPECT_EQ(std::string::npos, err.find("runtime error")) << err;
}

// Bytes queued in a FIFO, seen through any descriptor of it.
int queued(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the reader has taken everything queued in the FIFO behind fd.
bool drained(int fd, double seconds = 20)
{
    double end = monotonic() + seconds;
    while (queued(fd) != 0)
        if (monotonic() > end)
            return false;
        else
            sleepfor(0.001);
    return true;
}

// --- Tiles ---------------------------------------------------------------------------

// Ten columns by two rows of 256-pixel tiles; the view starts at the map's origin and a
// right-edge touch moves it four columns on, so that with cachemaxtiles 1 the tile in
// column 1 is evicted, and a left-edge touch brings it back to be loaded again.
const char TARGET[] = "10/101/200.png";
const int RIGHT[2] = {470, 136}, LEFT[2] = {10, 136};

void writetilemap(const MapDir &map)
{
    map.writeconfig({{"xtiles", "10"}, {"ytiles", "2"}, {"scrollstep", "1024"}, {"cachemaxtiles", "1"},
                     {"debug", "1"}, {"showsz", "0"}});
    map.writegrid(10, 100, 200, 10, 2);
}

// The pixels of the target tile (screen x 256 to 479 at the origin) away from the debug
// annotation (texts in its top-left corner, an outline), all of one colour; 0xFFFFFFFF
// when they differ.
uint32_t targetcolour(const Viewer &v, int frame)
{
    std::vector<uint16_t> pixels = v.frame(frame);
    uint16_t first = pixels[60 * 480 + 276];
    for (int y = 60; y < 250; y += 3)
        for (int x = 276; x < 480; x += 3)
            if (pixels[(size_t)y * 480 + x] != first)
                return 0xFFFFFFFF;
    return first;
}

// Away and back: the frame of the pass that is back at the origin, -1 on failure.
int awayandback(Viewer &v, const std::function<void()> &meanwhile)
{
    if (v.tap(RIGHT[0], RIGHT[1]) < 0 || v.waitframe() < 0)
        return -1;
    meanwhile();
    if (v.tap(LEFT[0], LEFT[1]) < 0)
        return -1;
    return v.waitframe();
}

TEST(RunTimeFaults, TileFilesChangedWhileTheViewIsAwayShowWhatIsThereWhenItComesBack)
{
    MapDir scratch("tilebytes");
    writepng(scratch.path("blue.png"), 256, 256, false, [](int, int) { return 0x1040C0u; });
    const std::string bluepng = slurp(scratch.path("blue.png"));
    const std::string path = std::string("./") + TARGET;
    struct Case {
        const char *what;
        std::function<void(const MapDir &)> change;
        uint16_t shown;
        std::string said; // on standard output, debug 1
    } cases[] = {
        {"deleted", [](const MapDir &m) { unlink(m.path(TARGET).c_str()); }, GREY, "could not open " + path + "\n"},
        {"emptied", [](const MapDir &m) { m.writefile(TARGET, ""); }, GREY, "Broken png-file: " + path + "\n "},
        {"cut in half",
         [](const MapDir &m) {
             std::string bytes = m.readfile(TARGET);
             m.writefile(TARGET, bytes.substr(0, bytes.size() / 2));
         },
         GREY, "Broken png-file: " + path + "\n "},
        {"replaced by a directory",
         [](const MapDir &m) {
             unlink(m.path(TARGET).c_str());
             mkdir(m.path(TARGET).c_str(), 0755);
         },
         GREY, "Broken png-file: " + path + "\n "},
        {"replaced by another tile", [&](const MapDir &m) { m.writefile(TARGET, bluepng); }, rgb565(0x1040C0),
         path + " is not a 256c palette image. Converting it\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapDir map("tilefault");
        writetilemap(map);
        Viewer v(map);
        int first = v.passinfoscreen();
        ASSERT_GT(first, 0) << v.err();
        ASSERT_EQ(rgb565(tilecolour(1, 0)), targetcolour(v, first));
        size_t before = v.out().size();
        int back = awayandback(v, [&] { c.change(map); });
        ASSERT_GT(back, 0) << v.err();
        EXPECT_NE(std::string::npos, v.err().find("Delete tile 2 xdiff: 3 and ydiff 0\n")) << v.err();
        EXPECT_EQ(c.shown, targetcolour(v, back));
        EXPECT_EQ(rgb565(tilecolour(0, 0)), v.pixel(back, 100, 100)) << "the tile beside it";
        EXPECT_NE(std::string::npos, v.out().find(c.said, before)) << v.out().substr(before);
        expecthealthy(v);
    }
}

// A writer rewrites the tile in place, in pieces, and deletes it, over and over, while the
// view goes away and back: every time the tile is shown whole, as one of the versions or
// as the placeholder, never as a mixture.
TEST(RunTimeFaults, ATileRewrittenWhileItIsLoadedAgainAndAgainIsShownWholeOrGrey)
{
    MapDir map("tilerace");
    writetilemap(map);
    writepng(map.path("blue.png"), 256, 256, false, [](int, int) { return 0x1040C0u; });
    writepng(map.path("green.png"), 256, 256, true, [](int, int) { return 0x30A050u; });
    const std::string versions[2] = {slurp(map.path("blue.png")), slurp(map.path("green.png"))};
    const uint16_t allowed[] = {rgb565(tilecolour(1, 0)), rgb565(0x1040C0), rgb565(0x30A050), GREY};
    Viewer v(map);
    int first = v.passinfoscreen();
    ASSERT_GT(first, 0) << v.err();

    std::atomic<bool> stop(false);
    std::thread writer([&] {
        std::string target = map.path(TARGET);
        for (unsigned round = 0; !stop; round++) {
            const std::string &bytes = versions[round % 2];
            int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (size_t at = 0; fd >= 0 && at < bytes.size(); at += bytes.size() / 3 + 1) {
                size_t n = std::min(bytes.size() - at, bytes.size() / 3 + 1);
                if (write(fd, bytes.data() + at, n) != (ssize_t)n)
                    break;
                sleepfor(0.0005);
            }
            if (fd >= 0)
                close(fd);
            sleepfor(0.001);
            if (round % 5 == 4)
                unlink(target.c_str());
        }
    });
    std::vector<uint32_t> seen;
    for (int trip = 0; trip < 30; trip++) {
        int back = awayandback(v, [] {});
        if (back < 0)
            break;
        seen.push_back(targetcolour(v, back));
    }
    stop = true;
    writer.join();
    ASSERT_EQ(30u, seen.size()) << v.err();
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_NE(std::end(allowed), std::find(std::begin(allowed), std::end(allowed), seen[i]))
            << "trip " << i << ": " << std::hex << seen[i];
    expecthealthy(v);
}

// --- GPS -----------------------------------------------------------------------------

const int MENU_CENTRE[2] = {240, 136}, GPSPOS_BUTTON[2] = {80, 136};

// One writer of the GPS FIFO that comes, writes its bytes in one piece, stays until the
// viewer has read them and goes (as a receiver daemon that dies leaves it). A reader that
// closed between the open and the write (the one of the previous read) is no reader: the
// writer comes again. false when no reader came.
bool gpswriter(const std::string &fifo, const std::string &bytes)
{
    double end = monotonic() + 20;
    for (;;) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0 && (errno != ENXIO || monotonic() > end))
            return false;
        if (fd < 0) {
            sleepfor(0.002);
            continue;
        }
        ssize_t n = write(fd, bytes.data(), bytes.size());
        bool ok = n == (ssize_t)bytes.size() && drained(fd);
        int why = errno;
        close(fd);
        if (ok || n >= 0 || why != EPIPE || monotonic() > end)
            return ok;
    }
}

TEST(RunTimeFaults, AGpsWriterThatDiesMidSentenceGivesNoSampleUntilItComesBackWithWholeOnes)
{
    MapDir map("gpsdies");
    map.writeconfig({{"debug", "1"}});
    map.writegrid(10, 100, 200, 4, 3);
    ASSERT_EQ(0, mkfifo(map.path("gps.fifo").c_str(), 0600));
    const std::string fix = "$GPRMC,120000,A,4930.0000,N,01015.0000,E,000.0,000.0,010120,,,A*00";
    // What each writer leaves before it dies; only a line with one behind it is taken.
    const std::string lives[] = {
        "$GPRMC,120000,A,4930.0",                   // dies in its first sentence
        "\n" + fix + "\r\n$GPRMC,1200",             // a whole line, then dies: one sample
        fix + "\r\n$GPRMC,120000,A,4930.0000,N,010", // the first line of a read never counts
        "\n$GPRMC,120000,A,4930.0000,N,01015.0000,E", // dies before the line ends
        "$GP\n" + fix + "\r\n$",                     // one sample
        "\n",                                        // comes and goes at once
        "x\n" + fix + "\r\n\n",                      // one sample
        "\n" + fix + "\r\n$GPRMC",                   // one sample
        "\n" + fix + "\r\n$GPGGA,1",                 // one sample: the fifth
    };
    // A write after the reader has gone fails instead of ending the test.
    struct IgnorePipe {
        void (*old)(int) = signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { signal(SIGPIPE, old); }
    } ignorepipe;
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    ASSERT_GT(v.tap(MENU_CENTRE[0], MENU_CENTRE[1]), 0);
    ASSERT_GT(v.waitready(), 0) << "the menu";
    ASSERT_GT(v.tap(GPSPOS_BUTTON[0], GPSPOS_BUTTON[1]), 0);
    for (const std::string &life : lives)
        ASSERT_TRUE(gpswriter(map.path("gps.fifo"), life)) << v.err();
    ASSERT_GT(v.waitframe(), 0) << v.err(); // the map at its new place
    std::string err = v.err();
    std::string samples;
    for (const std::string &line : splitlines(err))
        if (line.rfind("NMEA: ", 0) == 0)
            samples += line + "\n";
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "NMEA: " + fix + "\r\n";
    EXPECT_EQ(want, samples);
    EXPECT_NE(std::string::npos, err.find("5 of 5 evaluations are ok\nLONGITUDE: 10.250000\nLATITUDE: 49.500000\n"))
        << err;
    EXPECT_EQ(std::make_pair(250 - 240, 500 - 136), viewports(err).back());
    expecthealthy(v);
}

// --- Touchscreen ---------------------------------------------------------------------

// Touch zones of a 480 × 272 screen with margin 33: grid lines at x 82 and 398, y 47 and
// 225; the moves of the eight edge zones (1 top right, then clockwise).
int zone(int x, int y)
{
    static const int zones[3][3] = {{7, 8, 1}, {6, 0, 2}, {5, 4, 3}};
    return zones[y < 47 ? 0 : y > 225 ? 2 : 1][x < 82 ? 0 : x > 398 ? 2 : 1];
}
const int zonemove[9][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};

// An eight by six map centred on its middle, scroll step 20.
void writetouchmap(const MapDir &map)
{
    map.writeconfig({{"xtiles", "8"}, {"ytiles", "6"}, {"debug", "1"}, {"scrollstep", "20"}, {"showsz", "0"}});
    map.writegrid(10, 100, 200, 8, 6);
    map.writefile("geopos.txt", "49.232000 11.024000"); // map pixel (1024, 768)
}

// The view moved by (dx, dy) steps in the pass after the last one seen before.
::testing::AssertionResult moved(const Viewer &v, size_t before, int dx, int dy)
{
    auto seen = viewports(v.err());
    if (seen.size() != before + 1)
        return ::testing::AssertionFailure() << seen.size() - before << " passes, not 1";
    auto [x0, y0] = seen[before - 1];
    auto [x1, y1] = seen[before];
    if (x1 - x0 != 20 * dx || y1 - y0 != 20 * dy)
        return ::testing::AssertionFailure() << "moved by " << x1 - x0 << "/" << y1 - y0;
    return ::testing::AssertionSuccess();
}

// A touch from its own writer of the FIFO, which then closes it; the pass that follows.
int touchandclose(Viewer &v, const std::string &fifo, int x, int y)
{
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int16_t record[4] = {1, (int16_t)x, (int16_t)y, 0};
    bool written = fd >= 0 && write(fd, record, sizeof record) == (ssize_t)sizeof record;
    if (fd >= 0)
        close(fd);
    return written && v.waitframe() > 0 ? v.waitframe() : -1;
}

TEST(RunTimeFaults, TouchesFromAWriterThatClosesAndComesBackAreEachActedOn)
{
    MapDir map("tswriter");
    writetouchmap(map);
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    const int touches[][2] = {{470, 136}, {10, 136}, {240, 260}, {470, 10}};
    for (const auto &t : touches) {
        SCOPED_TRACE(testing::Message() << t[0] << "," << t[1]);
        size_t before = viewports(v.err()).size();
        ASSERT_GT(touchandclose(v, map.path("ts.fifo"), t[0], t[1]), 0) << v.err();
        int z = zone(t[0], t[1]);
        EXPECT_TRUE(moved(v, before, zonemove[z][0], zonemove[z][1]));
        EXPECT_EQ(-1, v.waitframe(0.3)) << "nothing more after the writer left";
    }
    expecthealthy(v);
}

// The access mode the viewer holds the FIFO at path with, -1 when it holds none.
int accessmode(int pid, const std::string &path)
{
    for (int fd = 0; fd < 64; fd++) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, (size_t)n) != path)
            continue;
        std::string info = slurp("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        size_t at = info.find("flags:");
        return at == std::string::npos ? -1 : (int)(strtol(info.c_str() + at + 6, nullptr, 8) & O_ACCMODE);
    }
    return -1;
}

// A touchscreen that refuses to be opened for writing is opened read-only, and then the
// viewer alone does not keep its FIFO open for writing: when the writer goes, each read
// finds the end of the file. That is no touch, and touches come again with the next writer.
// The FIFO is only readable when the viewer opens it, and belongs to a user the viewer
// cannot act for (as root: a user namespace in which that owner does not exist); it is made
// writable for the test's writers afterwards.
TEST(RunTimeFaults, AReadOnlyTouchscreenTakesTouchesAgainWhenItsWriterComesBack)
{
    MapDir map("tsreadonly");
    writetouchmap(map);
    std::string fifo = map.path("readonly.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0444));
    std::vector<std::string> prefix;
    if (std::string why = readonlyforviewer(fifo, &prefix); !why.empty())
        GTEST_SKIP() << why;
    Viewer v(map, {"config.txt"}, "480x272", {"KARVO_TSDEV=" + fifo}, prefix);
    ASSERT_TRUE(v.waitfor(3)) << v.err(); // the information screen
    EXPECT_EQ(O_RDONLY, accessmode(v.pid, fifo));
    ASSERT_EQ(0, chmod(fifo.c_str(), 0644));
    // The information screen takes the first touch that comes after its drain, at a moment
    // the test cannot see: touches follow until the first map pass shows, which is held
    // while what it did not take is read back out.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK), writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    v.hold(4);
    const int16_t centre[4] = {1, 240, 136, 0};
    for (int tries = 0; tries < 100 && v.lastframe() < 4; tries++) {
        ASSERT_EQ((ssize_t)sizeof centre, write(writer, centre, sizeof centre));
        v.waitframe(0.2);
    }
    ASSERT_EQ(4, v.lastframe()) << v.err();
    char junk[256];
    while (read(reader, junk, sizeof junk) > 0) {
    }
    close(writer);
    close(reader);
    v.release(4);
    EXPECT_EQ(-1, v.waitframe(0.3)) << "no touch while no writer holds the FIFO";
    const int touches[][2] = {{470, 136}, {10, 136}, {240, 10}};
    for (const auto &t : touches) {
        SCOPED_TRACE(testing::Message() << t[0] << "," << t[1]);
        size_t before = viewports(v.err()).size();
        ASSERT_GT(touchandclose(v, fifo, t[0], t[1]), 0) << v.err();
        int z = zone(t[0], t[1]);
        EXPECT_TRUE(moved(v, before, zonemove[z][0], zonemove[z][1]));
        EXPECT_EQ(-1, v.waitframe(0.3)) << "nothing more after the writer left";
    }
    expecthealthy(v);
}

TEST(RunTimeFaults, AShortRecordIsNoTouchAndTheNextWholeOneIsActedOn)
{
    MapDir map("tsshort");
    writetouchmap(map);
    Viewer v(map);
    ASSERT_GT(v.passinfoscreen(), 0) << v.err();
    int peek = open(map.path("ts.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(peek, 0);
    const unsigned char bytes[7] = {1, 0, 0xD6, 1, 0x88, 0, 0}; // pen 1 at (470, 136), cut short
    for (size_t n : {1, 4, 7}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        ASSERT_GT(v.waitready(), 0);
        size_t before = viewports(v.err()).size();
        v.touchbytes(bytes, n);
        ASSERT_TRUE(drained(peek));
        EXPECT_EQ(-1, v.waitframe(0.3)) << "no pass for a short record";
        ASSERT_GT(v.tap(10, 136), 0);
        ASSERT_GT(v.waitframe(), 0);
        EXPECT_TRUE(moved(v, before, -1, 0));
    }
    close(peek);
    expecthealthy(v);
}

// Records with any pen value and any position in the edge strips, from the farthest
// off-screen positions a record can name to the screen's edges.
std::vector<int16_t> randomrecords(std::mt19937 &random, int count)
{
    std::uniform_int_distribution<int> any(-32768, 32767), left(-32768, 81), right(399, 32767), coin(0, 1);
    std::vector<int16_t> records;
    for (int i = 0; i < count; i++) {
        int pen = coin(random) ? 0 : any(random);
        int x = coin(random) ? left(random) : right(random);
        records.insert(records.end(), {(int16_t)pen, (int16_t)x, (int16_t)any(random), (int16_t)any(random)});
    }
    return records;
}

// The event a pass takes from records all queued at once: the last of the first run of
// records with the same pen state.
std::pair<int, int> firstrunend(const std::vector<int16_t> &records)
{
    size_t last = 0;
    while (last + 4 < records.size() && (records[last + 4] != 0) == (records[0] != 0))
        last += 4;
    return {records[last + 1], records[last + 2]};
}

TEST(RunTimeFaults, AFloodOfRandomRecordsIsOneTouchAndTheRestIsDropped)
{
    MapDir map("tsflood");
    writetouchmap(map);
    Viewer v(map);
    int n = v.passinfoscreen();
    ASSERT_GT(n, 0) << v.err();
    int peek = open(map.path("ts.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(peek, 0);
    std::mt19937 random(20261222);
    for (int flood = 0; flood < 6; flood++) {
        SCOPED_TRACE(testing::Message() << "flood " << flood);
        // The flood is queued whole while the viewer is held after a pass's flush (the
        // one after the touch mark).
        int pass = v.lastframe() + 2;
        v.hold(pass);
        ASSERT_GT(v.tap(470, 136), 0);
        ASSERT_TRUE(v.waitfor(pass)) << v.err();
        size_t before = viewports(v.err()).size();
        std::vector<int16_t> records = randomrecords(random, 2000);
        v.touchbytes(records.data(), records.size() * sizeof records[0]);
        v.release(pass);
        auto [x, y] = firstrunend(records);
        ASSERT_GT(v.waitframe(), 0) << v.err(); // the touch mark
        ASSERT_GT(v.waitframe(), 0) << v.err(); // the pass
        int z = zone(x, y);
        EXPECT_TRUE(moved(v, before, zonemove[z][0], zonemove[z][1])) << x << "," << y;
        EXPECT_EQ(0, queued(peek)) << "the rest was dropped";
        EXPECT_EQ(-1, v.waitframe(0.3));
    }
    close(peek);
    expecthealthy(v);
}

} // namespace
