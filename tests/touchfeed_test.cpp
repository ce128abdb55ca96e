// The card's touch feeder: readings mapped onto the screen (ranges, turns, calibration
// files), the kernel's frames of single-touch and multi-touch devices turned into the
// viewer's pen, the FIFO it writes, and the program itself on a stand-in device: a unix
// socket here that sends the same input_event records a kernel touchscreen sends, and that
// goes away and comes back as an unplugged one does.
#include "files.h"
#include "process.h"
#include "feederprogram.h"
#include "procstat.h"
#include "scratch.h"
#include "touchfeed/events.h"
#include "touchfeed/fit.h"
#include "touchfeed/mapping.h"
#include "touchfeed/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Rec {
    int pen, x, y;
    bool operator==(const Rec &o) const { return pen == o.pen && x == o.x && y == o.y; }
};

std::ostream &operator<<(std::ostream &o, const Rec &r) { return o << "(" << r.pen << "," << r.x << "," << r.y << ")"; }

input_event ev(int type, int code, int value)
{
    input_event e;
    memset(&e, 0, sizeof e);
    e.type = (unsigned short)type;
    e.code = (unsigned short)code;
    e.value = value;
    return e;
}

const input_event SYN = ev(EV_SYN, SYN_REPORT, 0);

// The frames of a single-touch driver: down and moves with BTN_TOUCH, ABS_X, ABS_Y (and
// ABS_PRESSURE), up with BTN_TOUCH 0.
std::vector<input_event> stdown(int x, int y, int p = -1)
{
    std::vector<input_event> f = {ev(EV_KEY, BTN_TOUCH, 1), ev(EV_ABS, ABS_X, x), ev(EV_ABS, ABS_Y, y)};
    if (p >= 0)
        f.push_back(ev(EV_ABS, ABS_PRESSURE, p));
    f.push_back(SYN);
    return f;
}
std::vector<input_event> stmove(int x, int y) { return {ev(EV_ABS, ABS_X, x), ev(EV_ABS, ABS_Y, y), SYN}; }
std::vector<input_event> stup() { return {ev(EV_KEY, BTN_TOUCH, 0), SYN}; }

// The slot protocol: a contact in a slot touches (a new tracking id), moves, lifts.
std::vector<input_event> mtdown(int slot, int id, int x, int y)
{
    return {ev(EV_ABS, ABS_MT_SLOT, slot), ev(EV_ABS, ABS_MT_TRACKING_ID, id), ev(EV_ABS, ABS_MT_POSITION_X, x),
            ev(EV_ABS, ABS_MT_POSITION_Y, y), ev(EV_KEY, BTN_TOUCH, 1), SYN};
}
std::vector<input_event> mtmove(int slot, int x, int y)
{
    return {ev(EV_ABS, ABS_MT_SLOT, slot), ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_MT_POSITION_Y, y), SYN};
}
std::vector<input_event> mtup(int slot) { return {ev(EV_ABS, ABS_MT_SLOT, slot), ev(EV_ABS, ABS_MT_TRACKING_ID, -1), SYN}; }

std::vector<input_event> join(std::vector<std::vector<input_event>> frames)
{
    std::vector<input_event> all;
    for (auto &f : frames)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

// What the decoder reports for the events: one entry per report, raw readings.
std::vector<Rec> decode(TouchState s, const std::vector<input_event> &events)
{
    std::vector<Rec> out;
    for (const input_event &e : events) {
        int x = 0, y = 0;
        bool resync = false;
        Report r = takeevent(&s, e, &x, &y, &resync);
        if (r != REPORT_NONE)
            out.push_back({r == REPORT_DOWN ? 1 : 0, x, y});
    }
    return out;
}

Mapping screen(int w, int h, Range x, Range y)
{
    Mapping m;
    m.width = w;
    m.height = h;
    m.x = x;
    m.y = y;
    return m;
}

TEST(TouchMapping, TheDeviceRangesStretchOntoTheScreenTurnedAsTold)
{
    struct Case {
        const char *what;
        Range x, y;
        bool swap, invx, invy;
        int rawx, rawy, px, py;
    } cases[] = {
        {"pixels of a larger panel", {0, 799}, {0, 479}, false, false, false, 400, 240, 240, 136},
        {"its last reading is the last pixel", {0, 799}, {0, 479}, false, false, false, 799, 479, 479, 271},
        {"a resistive panel's raw readings", {0, 4095}, {0, 4095}, false, false, false, 2048, 1024, 240, 68},
        {"X inverted", {0, 4095}, {0, 4095}, false, true, false, 0, 0, 479, 0},
        {"Y inverted", {0, 4095}, {0, 4095}, false, false, true, 0, 0, 0, 271},
        {"axes swapped: the device's Y is the screen's X", {0, 4095}, {0, 1023}, true, false, false, 4095, 512, 240, 271},
        {"swapped and inverted", {0, 4095}, {0, 1023}, true, true, false, 4095, 0, 479, 271},
        {"a range that does not start at 0", {200, 3900}, {300, 3800}, false, false, false, 200, 3800, 0, 271},
        {"readings beyond the range are clamped", {200, 3900}, {300, 3800}, false, false, false, 100, 5000, 0, 271},
        {"beyond the range inverted", {200, 3900}, {300, 3800}, false, true, true, 4000, -7, 0, 271},
    };
    for (const Case &c : cases) {
        Mapping m = screen(480, 272, c.x, c.y);
        m.swapxy = c.swap;
        m.invertx = c.invx;
        m.inverty = c.invy;
        int x = -1, y = -1;
        maptoscreen(m, c.rawx, c.rawy, &x, &y);
        EXPECT_EQ(x, c.px) << c.what;
        EXPECT_EQ(y, c.py) << c.what;
    }
}

TEST(TouchMapping, CalibrationFilesAreReadAsTouchscreenToolsWriteThem)
{
    struct Case {
        const char *text;
        bool ok;
        int calw, calh;
    } cases[] = {
        {"-7680 0 31449600 0 4352 0 65536", true, 0, 0},
        {"-7680 0 31449600 0 4352 0 65536 480 272\n", true, 480, 272},
        {"  -7680\t0 31449600\r\n0 4352 0 65536\n", true, 0, 0},
        {"-7680 0 31449600 0 4352 0", false, 0, 0},
        {"-7680 0 31449600 0 4352 0 0", false, 0, 0},
        {"-7680 0 31449600 0 4352 0 65536 480", false, 0, 0},
        {"-7680 0 31449600 0 4352 0 65536 480 272 9", false, 0, 0},
        {"-7680 0 3144960O 0 4352 0 65536", false, 0, 0},
        {"-7680 0 31449600 0 4352 0 65536 0 272", false, 0, 0},
        {"99999999999 0 0 0 1 0 1", false, 0, 0},
    };
    for (const Case &c : cases) {
        Mapping m;
        std::string why;
        EXPECT_EQ(parsecalibration(c.text, &m, &why) == 0, c.ok) << c.text << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            EXPECT_FALSE(m.calibrated) << c.text;
            continue;
        }
        EXPECT_TRUE(m.calibrated);
        EXPECT_EQ(m.coef[0], -7680);
        EXPECT_EQ(m.coef[6], 65536);
        EXPECT_EQ(m.calwidth, c.calw);
        EXPECT_EQ(m.calheight, c.calh);
    }
}

TEST(TouchMapping, ACalibrationTurnsReadingsIntoPixelsTruncatingAndClamped)
{
    Mapping m = screen(480, 272, {0, 4095}, {0, 4095});
    std::string why;
    // X inverted over 0..4095, Y straight: x = (4095 - X) * 480 / 4096.
    ASSERT_EQ(parsecalibration("-7680 0 31449600 0 4352 0 65536", &m, &why), 0) << why;
    struct Case {
        int rawx, rawy, px, py;
    } cases[] = {
        {4095, 0, 0, 0}, {0, 4095, 479, 271}, {2048, 2048, 239, 136}, {4087, 15, 0, 0}, {4086, 16, 1, 1},
        {-500, 9000, 479, 271}, {9000, -500, 0, 0},
    };
    for (const Case &c : cases) {
        int x = -1, y = -1;
        maptoscreen(m, c.rawx, c.rawy, &x, &y);
        EXPECT_EQ(x, c.px) << c.rawx << "," << c.rawy;
        EXPECT_EQ(y, c.py) << c.rawx << "," << c.rawy;
    }
    // A file made for a screen twice as large is scaled onto this one.
    Mapping big = screen(480, 272, {0, 0}, {0, 0});
    ASSERT_EQ(parsecalibration("1 0 0 0 1 0 1 960 544", &big, &why), 0) << why;
    int x, y;
    maptoscreen(big, 900, 500, &x, &y);
    EXPECT_EQ(x, 450);
    EXPECT_EQ(y, 250);
}

TEST(TouchFrames, ASingleTouchPressGivesOneDownAFrameAndOneUp)
{
    TouchState s;
    auto got = decode(s, join({stdown(100, 200), stmove(110, 210), stmove(120, 220), stup()}));
    std::vector<Rec> want = {{1, 100, 200}, {1, 110, 210}, {1, 120, 220}, {0, 120, 220}};
    EXPECT_EQ(got, want);
    // BTN_LEFT serves as well; a frame without a position change while down still reports.
    std::vector<input_event> left = {ev(EV_KEY, BTN_LEFT, 1), ev(EV_ABS, ABS_X, 5), ev(EV_ABS, ABS_Y, 6), SYN,
                                     ev(EV_MSC, MSC_TIMESTAMP, 7), SYN, ev(EV_KEY, BTN_LEFT, 0), SYN, SYN};
    want = {{1, 5, 6}, {1, 5, 6}, {0, 5, 6}};
    EXPECT_EQ(decode(s, left), want);
}

TEST(TouchFrames, PressureMustBeAboveItsThresholdAndWithoutAKeyItAloneCounts)
{
    TouchState s;
    s.haspressure = true;
    s.pressure = {0, 255}; // threshold 15
    EXPECT_EQ(pressurethreshold(s), 15);
    // A light touch first, then a firm one, then lighter again: a device with a key.
    auto got = decode(s, join({stdown(10, 20, 10), {ev(EV_ABS, ABS_PRESSURE, 200), SYN},
                               {ev(EV_ABS, ABS_X, 11), ev(EV_ABS, ABS_PRESSURE, 15), SYN}, stup()}));
    std::vector<Rec> want = {{1, 10, 20}, {0, 10, 20}};
    EXPECT_EQ(got, want);
    // No key at all: pressure alone.
    std::vector<input_event> nokey = {ev(EV_ABS, ABS_X, 1), ev(EV_ABS, ABS_Y, 2), ev(EV_ABS, ABS_PRESSURE, 90), SYN,
                                      ev(EV_ABS, ABS_X, 3), SYN, ev(EV_ABS, ABS_PRESSURE, 0), SYN};
    want = {{1, 1, 2}, {1, 3, 2}, {0, 3, 2}};
    EXPECT_EQ(decode(s, nokey), want);
}

TEST(TouchFrames, MultiTouchFollowsTheFirstContactOnly)
{
    TouchState s;
    auto got = decode(s, join({mtdown(0, 7, 100, 100), mtdown(1, 8, 300, 300), mtmove(1, 310, 310),
                               mtmove(0, 105, 106), mtup(0),
                               // The second finger, down all along, is not taken up...
                               mtmove(1, 320, 320), mtup(1),
                               // ...a new touch is, in whichever slot.
                               mtdown(1, 9, 50, 60), mtmove(1, 51, 61), mtup(1)}));
    std::vector<Rec> want = {{1, 100, 100}, {1, 100, 100}, {1, 100, 100}, {1, 105, 106}, {0, 105, 106},
                             {1, 50, 60},   {1, 51, 61},   {0, 51, 61}};
    EXPECT_EQ(got, want);
    // The pointer emulation beside the slots (ABS_X of the oldest contact) is not used.
    s = TouchState();
    got = decode(s, join({mtdown(0, 1, 10, 10), {ev(EV_ABS, ABS_X, 999), ev(EV_ABS, ABS_Y, 999), SYN}, mtup(0)}));
    want = {{1, 10, 10}, {1, 10, 10}, {0, 10, 10}};
    EXPECT_EQ(got, want);
}

TEST(TouchFrames, EventsAfterADropAreIgnoredUntilTheFrameEndsAndAResyncIsAskedFor)
{
    TouchState s;
    int x = 0, y = 0;
    bool resync = false;
    for (const input_event &e : stdown(1, 2))
        takeevent(&s, e, &x, &y, &resync);
    EXPECT_FALSE(resync);
    takeevent(&s, ev(EV_SYN, SYN_DROPPED, 0), &x, &y, &resync);
    takeevent(&s, ev(EV_ABS, ABS_X, 500), &x, &y, &resync);
    EXPECT_EQ(takeevent(&s, SYN, &x, &y, &resync), REPORT_DOWN);
    EXPECT_TRUE(resync);
    EXPECT_EQ(x, 1);
    // A device gone while the pen is down lifts it where it was, once.
    EXPECT_EQ(liftpen(&s, &x, &y), REPORT_UP);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(liftpen(&s, &x, &y), REPORT_NONE);
}

// A transform as a file would hold it, and its samples at the five targets of a screen.
std::vector<Sample> samplesof(const Mapping &m, const std::vector<std::pair<int, int>> &raws)
{
    std::vector<Sample> out;
    for (auto r : raws) {
        Sample s;
        s.rawx = r.first;
        s.rawy = r.second;
        maptoscreen(m, s.rawx, s.rawy, &s.x, &s.y);
        out.push_back(s);
    }
    return out;
}

TEST(TouchCalibration, TheLeastSquaresFitRecoversATurnedAndSwappedPanel)
{
    // A panel whose X reading runs down the screen and whose Y reading runs right to left.
    Mapping truth = screen(480, 272, {0, 0}, {0, 0});
    std::string why;
    ASSERT_EQ(parsecalibration("0 -7680 31449600 4352 0 0 65536", &truth, &why), 0);
    auto samples = samplesof(truth, {{500, 500}, {500, 3600}, {3600, 3600}, {3600, 500}, {2048, 2048}});
    Mapping fitted = screen(480, 272, {0, 0}, {0, 0});
    ASSERT_TRUE(fitaffine(samples, &fitted));
    EXPECT_EQ(fitted.coef[6], 65536);
    for (auto raw : std::vector<std::pair<int, int>>{{100, 4000}, {2000, 1000}, {4000, 100}}) {
        int tx, ty, fx, fy;
        maptoscreen(truth, raw.first, raw.second, &tx, &ty);
        maptoscreen(fitted, raw.first, raw.second, &fx, &fy);
        EXPECT_NEAR(fx, tx, 1) << raw.first << "," << raw.second;
        EXPECT_NEAR(fy, ty, 1) << raw.first << "," << raw.second;
    }
    for (const Sample &s : samples)
        EXPECT_LT(fiterror(fitted, s), 1.0);
    // Presses on one line fix no transform.
    EXPECT_FALSE(fitaffine(samplesof(truth, {{100, 100}, {200, 200}, {300, 300}, {400, 400}}), &fitted));
}

TEST(TouchCalibration, APressFarFromTheOthersIsNotSensibleAndTheMedianDropsStrayReadings)
{
    Mapping truth = screen(480, 272, {0, 0}, {0, 0});
    std::string why;
    ASSERT_EQ(parsecalibration("-7680 0 31449600 0 4352 0 65536", &truth, &why), 0);
    auto samples = samplesof(truth, {{3600, 500}, {500, 500}, {500, 3600}, {3600, 3600}});
    std::vector<Sample> first3(samples.begin(), samples.begin() + 3);
    EXPECT_TRUE(sensiblepress(first3, samples[3], 20));
    Sample wrong = samples[3];
    wrong.rawx = 3600; // read where the first target was pressed
    wrong.rawy = 500;
    EXPECT_FALSE(sensiblepress(first3, wrong, 20));
    // Before three presses: the same reading for a target far away.
    std::vector<Sample> one(samples.begin(), samples.begin() + 1);
    Sample same = samples[1];
    same.rawx = samples[0].rawx;
    same.rawy = samples[0].rawy;
    EXPECT_FALSE(sensiblepress(one, same, 20));
    EXPECT_TRUE(sensiblepress(one, samples[1], 20));
    EXPECT_EQ(median({4000, 2010, 2000, 5, 2020}), 2010);
}

struct FifoReader {
    int fd = -1;
    explicit FifoReader(const std::string &path) { fd = open(path.c_str(), O_RDONLY | O_NONBLOCK); }
    ~FifoReader()
    {
        if (fd >= 0)
            close(fd);
    }
    // The records that come within seconds, until none came for quiet seconds.
    std::vector<Rec> take(double seconds, double quiet = 0.3)
    {
        std::vector<Rec> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int gap = (int)(quiet * 1000);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, out.empty() ? 50 : gap) <= 0) {
                if (!out.empty())
                    break;
                continue;
            }
            unsigned char r[8];
            if (read(fd, r, 8) != 8)
                break;
            auto v = [&](int i) { return (int)(int16_t)(r[2 * i] | r[2 * i + 1] << 8); };
            out.push_back({v(0), v(1), v(2)});
        }
        return out;
    }
};

TEST(TouchFifo, RecordsWaitBoundedKeepingTheNewestAndEachIsWhole)
{
    TempDir dir("touchfifo");
    Fifo f;
    std::string why;
    ASSERT_EQ(openfifo(&f, dir / "ts", &why), 0) << why;
    EXPECT_TRUE(f.made);
    struct stat st;
    ASSERT_EQ(stat((dir / "ts").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nobody reads: ten thousand records never block and never pile up.
    for (int i = 0; i < 10000; i++)
        ASSERT_TRUE(writerecord(&f, 1, i % 480, i / 480, 0));
    EXPECT_EQ(queuedrecords(&f), QUEUE_RECORDS);
    FifoReader r(dir / "ts");
    auto got = r.take(2);
    ASSERT_EQ((int)got.size(), QUEUE_RECORDS);
    for (int i = 0; i < QUEUE_RECORDS; i++) {
        int n = 10000 - QUEUE_RECORDS + i;
        EXPECT_EQ(got[i], (Rec{1, n % 480, n / 480})) << i;
    }
    // The record's bytes: pen, x, y, 0, low byte first; -1 as FF FF.
    unsigned char b[8];
    packrecord(1, 300, -1, b);
    const unsigned char want[8] = {1, 0, 0x2c, 1, 0xff, 0xff, 0, 0};
    EXPECT_EQ(memcmp(b, want, 8), 0);
    closefifo(&f);
    EXPECT_FALSE(exists(dir / "ts"));
}

TEST(TouchFifo, OnlyTheFifoFoundOrMadeAtTheStartIsWrittenOrRemoved)
{
    TempDir dir("touchfifo");
    std::string why;
    // No FIFO: a regular file is refused and left as it was.
    ASSERT_TRUE(writetext(dir / "file", "precious"));
    Fifo refused;
    EXPECT_EQ(openfifo(&refused, dir / "file", &why), 1);
    EXPECT_NE(why.find("no FIFO"), std::string::npos) << why;
    EXPECT_EQ(slurp(dir / "file"), "precious");
    // A FIFO found is kept at the end; through a link it is allowed at the start.
    ASSERT_EQ(mkfifo((dir / "found").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir / "found").c_str(), (dir / "link").c_str()), 0);
    Fifo found;
    ASSERT_EQ(openfifo(&found, dir / "link", &why), 0) << why;
    EXPECT_FALSE(found.made);
    EXPECT_TRUE(writerecord(&found, 1, 2, 3, 0));
    closefifo(&found);
    EXPECT_TRUE(exists(dir / "found"));
    // The FIFO made here replaced by a link to a file: the file is never written, and the
    // end removes neither.
    Fifo made;
    ASSERT_EQ(openfifo(&made, dir / "ts", &why), 0) << why;
    ASSERT_EQ(unlink((dir / "ts").c_str()), 0);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "ts").c_str()), 0);
    EXPECT_TRUE(writerecord(&made, 1, 2, 3, 10));
    EXPECT_TRUE(writerecord(&made, 0, 2, 3, 20));
    closefifo(&made);
    EXPECT_EQ(slurp(dir / "file"), "precious");
    struct stat st;
    EXPECT_EQ(lstat((dir / "ts").c_str(), &st), 0);
    // Gone altogether: made again at the next write, and that one is removed at the end.
    Fifo again;
    ASSERT_EQ(openfifo(&again, dir / "ts2", &why), 0) << why;
    ASSERT_EQ(unlink((dir / "ts2").c_str()), 0);
    EXPECT_TRUE(writerecord(&again, 1, 4, 5, 10));
    ASSERT_EQ(stat((dir / "ts2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    FifoReader r(dir / "ts2");
    EXPECT_TRUE(writerecord(&again, 1, 6, 7, 10.5));
    EXPECT_EQ(r.take(2), (std::vector<Rec>{{1, 4, 5}, {1, 6, 7}}));
    closefifo(&again);
    EXPECT_FALSE(exists(dir / "ts2"));
}

// A stand-in touchscreen: a unix socket the feeder connects to, which sends it the frames a
// kernel touchscreen sends. Closing it is an unplug; listening again is a plug.
struct StandIn {
    std::string path;
    int listener = -1, conn = -1;
    explicit StandIn(const std::string &p) : path(p) { plug(); }
    ~StandIn() { unplug(); }
    void plug()
    {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a;
        memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        unlink(path.c_str());
        EXPECT_EQ(bind(listener, (struct sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(listen(listener, 4), 0);
    }
    // Waits for the feeder's connection; false after seconds.
    bool accepted(double seconds)
    {
        struct pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, (int)(seconds * 1000)) <= 0)
            return false;
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    void send(const std::vector<input_event> &events)
    {
        ASSERT_GE(conn, 0);
        size_t n = events.size() * sizeof(input_event);
        ASSERT_EQ(write(conn, events.data(), n), (ssize_t)n);
    }
    void unplug()
    {
        if (conn >= 0)
            close(conn);
        if (listener >= 0)
            close(listener);
        conn = listener = -1;
        unlink(path.c_str());
    }
};

struct TouchFeeder : FeederProgram {
    TouchFeeder(const TempDir &dir, std::vector<std::string> args) : FeederProgram("karvo-touchfeed", dir.path, args) {}
};

TEST(TouchFeederProgram, AStandInResistivePanelThroughTheFifoAndAnUnplugInAPress)
{
    TempDir dir("touchfeed");
    StandIn dev(dir / "dev");
    TouchFeeder feeder(dir, {dir / "dev", dir / "ts", "--ranges", "0,4095,0,4095", "--invert-x", "--screen",
                             "480x272"});
    ASSERT_TRUE(dev.accepted(5)) << feeder.err();
    FifoReader r(dir / "ts");
    // A tap near the right edge, in raw readings with X inverted; the frames split
    // across writes arrive whole all the same.
    auto frames = join({stdown(30, 2048), stmove(40, 2048), stup()});
    std::vector<input_event> first(frames.begin(), frames.begin() + 2), rest(frames.begin() + 2, frames.end());
    dev.send(first);
    pause(0.05);
    dev.send(rest);
    EXPECT_EQ(r.take(5), (std::vector<Rec>{{1, 476, 136}, {1, 475, 136}, {0, 475, 136}}));
    // Unplugged with the pen down: the pen lifts where it was, one line, and a retry.
    dev.send(stdown(4095, 0));
    EXPECT_EQ(r.take(5), (std::vector<Rec>{{1, 0, 0}}));
    dev.unplug();
    EXPECT_EQ(r.take(5), (std::vector<Rec>{{0, 0, 0}}));
    pause(2.5);
    EXPECT_EQ(count(feeder.err(), "trying again every second"), 1u) << feeder.err();
    dev.plug();
    ASSERT_TRUE(dev.accepted(5)) << feeder.err();
    dev.send(join({stdown(0, 4095), stup()}));
    EXPECT_EQ(r.take(5), (std::vector<Rec>{{1, 479, 271}, {0, 479, 271}}));
    EXPECT_EQ(count(feeder.err(), "back"), 1u) << feeder.err();
    EXPECT_EQ(feeder.stop(), 0);
    EXPECT_FALSE(exists(dir / "ts"));
}

TEST(TouchFeederProgram, AMultiTouchPanelInPixelsAndACalibrationFile)
{
    TempDir dir("touchfeed");
    {
        StandIn dev(dir / "dev");
        TouchFeeder feeder(dir, {dir / "dev", dir / "ts", "--ranges", "0,799,0,479", "--screen", "480x272"});
        ASSERT_TRUE(dev.accepted(5)) << feeder.err();
        FifoReader r(dir / "ts");
        dev.send(join({mtdown(0, 0, 400, 240), mtdown(1, 1, 700, 50), mtmove(0, 799, 479), mtup(1), mtup(0)}));
        EXPECT_EQ(r.take(5), (std::vector<Rec>{{1, 240, 136}, {1, 240, 136}, {1, 479, 271}, {1, 479, 271}, {0, 479, 271}}));
    }
    ASSERT_TRUE(writetext(dir / "pointercal", "-7680 0 31449600 0 4352 0 65536 480 272\n"));
    StandIn dev(dir / "dev");
    TouchFeeder feeder(dir, {dir / "dev", dir / "ts", "--ranges", "0,4095,0,4095", "--calibration", dir / "pointercal",
                             "--screen", "480x272"});
    ASSERT_TRUE(dev.accepted(5)) << feeder.err();
    FifoReader r(dir / "ts");
    dev.send(join({stdown(4086, 16), stup()}));
    EXPECT_EQ(r.take(5), (std::vector<Rec>{{1, 1, 1}, {0, 1, 1}}));
}

// The resident memory may grow by this much after the start: nothing that grows with the
// frames. AddressSanitizer's quarantine keeps freed blocks resident.
#if defined(__SANITIZE_ADDRESS__)
const long FLAT_KB = 2048;
#else
const long FLAT_KB = 64;
#endif

TEST(TouchFeederProgram, UsesAtMostOnePercentOfACoreWhileAFingerMovesAndNothingAtRest)
{
    const double SECONDS = 8;
    TempDir dir("touchfeed-cpu");
    StandIn dev(dir / "dev");
    TouchFeeder feeder(dir, {dir / "dev", dir / "ts", "--ranges", "0,4095,0,4095", "--screen", "480x272"});
    ASSERT_TRUE(dev.accepted(5)) << feeder.err();
    FifoReader r(dir / "ts");
    pause(0.5);
    long ticks = cputicks(feeder.pid), kb = residentkb(feeder.pid);
    ASSERT_GE(ticks, 0);
    // A finger moving for the whole time, a hundred frames a second as a panel samples,
    // lifted and put down again every second; the records read as a viewer reads them.
    size_t taken = 0;
    for (int i = 0; i < SECONDS * 100; i++) {
        int x = (i * 37) % 4096, y = (i * 91) % 4096;
        dev.send(i % 100 == 0 ? stdown(x, y) : i % 100 == 99 ? stup() : stmove(x, y));
        pause(0.01);
        unsigned char rec[8];
        while (read(r.fd, rec, 8) == 8)
            taken++;
    }
    long moving = cputicks(feeder.pid) - ticks;
    EXPECT_GT(taken, (size_t)(SECONDS * 50)) << "records the reader got";
    EXPECT_LE((double)moving / sysconf(_SC_CLK_TCK) / SECONDS, 0.01) << moving << " ticks in " << SECONDS << " s";
    EXPECT_LE(residentkb(feeder.pid) - kb, FLAT_KB) << "kB more resident memory";
    // At rest it sleeps in poll: not one tick.
    pause(0.5);
    ticks = cputicks(feeder.pid);
    pause(3);
    EXPECT_EQ(cputicks(feeder.pid) - ticks, 0);
    printf("karvo-touchfeed: %ld ticks of %ld a second in %.0f s with a finger moving\n", moving,
           sysconf(_SC_CLK_TCK), SECONDS);
}

// The raw reading that a transform turns into the pixel (x, y): the first found, searched
// over the readings 0..4095.
std::pair<int, int> readingfor(const Mapping &m, int x, int y)
{
    for (int rx = 0; rx < 4096; rx++)
        for (int ry = 0; ry < 4096; ry += 1) {
            int px, py;
            maptoscreen(m, rx, ry, &px, &py);
            if (px == x && py == y)
                return {rx, ry};
            if (py > y)
                break;
        }
    return {-1, -1};
}

TEST(TouchCalibrationProgram, FiveTargetsAPressAskedAgainAndTheCheckOnTheSixth)
{
    TempDir dir("touchcal");
    StandIn dev(dir / "dev");
    // The panel: X inverted over 0..4095, Y straight.
    Mapping truth = screen(480, 272, {0, 4095}, {0, 4095});
    truth.invertx = true;
    ChildSetup setup;
    setup.out = dir / "out.txt";
    setup.err = dir / "err.txt";
    setup.env = {"KARVO_PLATFORM=headless", "KARVO_FBDEV=" + (dir / "fb.raw"), "KARVO_FB_MODE=480x272"};
    pid_t pid = startprogram({"karvo-touchfeed", "--calibrate", dir / "dev", dir / "pointercal", "--ranges",
                              "0,4095,0,4095"},
                             setup);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(dev.accepted(5)) << slurp(dir / "err.txt");
    // The targets: near the corners, the centre; the sixth checks.
    const int targets[6][2] = {{60, 34}, {420, 34}, {420, 238}, {60, 238}, {240, 136}, {300, 68}};
    std::vector<input_event> presses;
    auto press = [&](int x, int y) {
        auto r = readingfor(truth, x, y);
        ASSERT_GE(r.first, 0);
        // The pen's first reading is off; the median keeps the others.
        auto frames = join({stdown(r.first / 2, r.second / 3), stmove(r.first, r.second), stmove(r.first + 1, r.second),
                            stmove(r.first, r.second + 1), stup()});
        presses.insert(presses.end(), frames.begin(), frames.end());
    };
    for (int i = 0; i < 3; i++)
        press(targets[i][0], targets[i][1]);
    press(targets[0][0], targets[0][1]); // the fourth target pressed where the first was
    for (int i = 3; i < 6; i++)
        press(targets[i][0], targets[i][1]);
    dev.send(presses);
    ASSERT_EQ(waitchild(pid, 20), 0) << slurp(dir / "err.txt");
    std::string out = slurp(dir / "out.txt");
    EXPECT_EQ(count(out, "asked again"), 1u) << out;
    EXPECT_NE(out.find("target 4 of 5 at 60,238: reading"), std::string::npos) << out;
    // The file: the transform and the screen's size, read back as the feeder reads it.
    Mapping m = screen(480, 272, {0, 0}, {0, 0});
    std::string why, text = slurp(dir / "pointercal");
    ASSERT_EQ(parsecalibration(text, &m, &why), 0) << text << why;
    EXPECT_EQ(m.calwidth, 480);
    EXPECT_EQ(m.calheight, 272);
    for (auto t : targets) {
        auto r = readingfor(truth, t[0], t[1]);
        int x, y;
        maptoscreen(m, r.first, r.second, &x, &y);
        EXPECT_NEAR(x, t[0], 1) << t[0] << "," << t[1];
        EXPECT_NEAR(y, t[1], 1) << t[0] << "," << t[1];
    }
    size_t off = out.find("check target at 300,68: Off by ");
    ASSERT_NE(off, std::string::npos) << out;
    EXPECT_LT(atof(out.c_str() + off + 31), 1.5) << out;
    // It drew on the framebuffer: the last screen is white paper with its text.
    std::string fb = slurp(dir / "fb.raw");
    ASSERT_EQ(fb.size(), 480u * 272 * 2);
    EXPECT_EQ((unsigned char)fb[0], 0xff);
    EXPECT_NE(fb.find('\0'), std::string::npos) << "no text on the last screen";
    printf("%s", out.c_str());
}

TEST(TouchFeederProgram, WrongArgumentsEndWithOneLineAndLeaveThePathAlone)
{
    TempDir dir("touchfeed");
    ASSERT_TRUE(writetext(dir / "file", "precious"));
    ASSERT_TRUE(writetext(dir / "badcal", "1 2 3\n"));
    ASSERT_TRUE(writetext(dir / "cal", "1 0 0 0 1 0 1\n"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {{"auto"}, 2, "usage:"},
        {{"auto", dir / "file"}, 1, "no FIFO"},
        {{"auto", dir / "ts", "--screen", "480"}, 2, "bad screen size"},
        {{"auto", dir / "ts", "--ranges", "0,10,5"}, 2, "bad ranges"},
        {{"auto", dir / "ts", "--ranges", "10,0,0,5"}, 2, "bad ranges"},
        {{"auto", dir / "ts", "--calibration", dir / "badcal"}, 1, "seven numbers"},
        {{"auto", dir / "ts", "--calibration", dir / "missing"}, 1, "cannot be read"},
        {{"auto", dir / "ts", "--calibration", dir / "cal", "--invert-x"}, 2, "turns the readings itself"},
        {{"auto", dir / "ts", "--bogus"}, 2, "usage:"},
        {{"--calibrate", "auto"}, 2, "usage:"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "karvo-touchfeed");
        Result res = run(args);
        EXPECT_EQ(res.status, c.status) << args[1] << " " << (args.size() > 2 ? args[2] : "");
        EXPECT_NE(res.err.find(c.says), std::string::npos) << res.err;
        EXPECT_FALSE(exists(dir / "ts"));
    }
    EXPECT_EQ(slurp(dir / "file"), "precious");
    Result help = run({"karvo-touchfeed", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--calibrate"), std::string::npos);
}

} // namespace
