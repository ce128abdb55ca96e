// The card's GPS feeder: receivers made here on pseudo-terminals (every talker, two to
// five decimals, all four hemispheres, other sentences and damaged ones in between), a
// GPS daemon stand-in on the loopback address, readers that open the FIFO as the viewer
// does, and the real viewer's "GPS-Pos" on maps that karvo-mapconfig made at the fix.
#include "config/settings.h"
#include "geo/calibration.h"
#include "geo/gpspos.h"
#include "geo/nmea.h"
#include "gpsfeed/nmealines.h"
#include "gpsfeed/rmcline.h"
#include "gpsfeed/source.h"
#include "harness.h"
#include "mercator.h"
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
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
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

std::string rmcbody(const std::string &talker, const std::string &lat, const std::string &ns,
                    const std::string &lon, const std::string &ew)
{
    return talker + "RMC,101530.00,A," + lat + "," + ns + "," + lon + "," + ew + ",0.4,77.5,251226,,,A";
}

// The receivers of the tests: talkers, decimals and hemispheres, with the line the viewer
// must be given (fields as a person reads them off the receiver's line, rounded to four
// decimals of minutes).
struct Fix {
    const char *name, *talker, *lat, *ns, *lon, *ew;
    const char *viewerlat, *viewerlon; // exactly four decimals
};
const Fix FIXES[] = {
    {"GP, four decimals, north-east", "GP", "4807.0380", "N", "01131.0000", "E", "4807.0380", "01131.0000"},
    {"GN, three decimals, south-east", "GN", "3352.128", "S", "15112.558", "E", "3352.1280", "15112.5580"},
    {"GA, five decimals, north-west", "GA", "4042.76812", "N", "07400.36049", "W", "4042.7681", "07400.3605"},
    {"GL, two decimals, south-west", "GL", "3326.93", "S", "07040.16", "W", "3326.9300", "07040.1600"},
    {"BD, five decimals, north-east", "BD", "3954.25196", "N", "11624.44407", "E", "3954.2520", "11624.4441"},
};

std::string viewerline(const Fix &f)
{
    return sentence(rmcbody("GP", f.viewerlat, f.ns, f.viewerlon, f.ew));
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
        sentence(rmcbody(f.talker, f.lat, f.ns, f.lon, f.ew)),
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
        EXPECT_EQ(viewerrmc(sentence(rmcbody(f.talker, f.lat, f.ns, f.lon, f.ew))), viewerline(f));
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
        {"over-long", sentence(good + std::string(80 - s.size() + 1, ','))},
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
    // The void line: the viewer reads it and counts an invalid sample.
    double lon = 0, lat = 0;
    EXPECT_EQ(process_nmea_rmc(voidrmc().c_str(), &lon, &lat), 1);
    EXPECT_TRUE(checkedsentence(voidrmc()));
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

struct Feeder {
    std::string errfile;
    pid_t pid;
    Feeder(const TempDir &dir, std::vector<std::string> args) : Feeder(dir.path, args) {}
    Feeder(const std::string &dir, std::vector<std::string> args)
    {
        errfile = dir + "/feeder.err";
        args.insert(args.begin(), "karvo-gpsfeed");
        ChildSetup setup;
        setup.err = errfile;
        pid = startprogram(args, setup);
        EXPECT_GT(pid, 0);
        // The feeder makes the FIFO first; a reader before that finds nothing to open.
        for (int i = 0; i < 500 && !exists(args[2]); i++)
            pause(0.01);
    }
    ~Feeder() { stop(); }
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = waitchild(pid, 10);
        pid = -1;
        return status;
    }
    std::string err() const { return slurp(errfile); }
};

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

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

    pid_t pid = startprogram({"/bin/sh", "-c", "exec \"$0\" - \"$1\" --stale 60 <\"$2\" 2>\"$3\"",
                              programpath("karvo-gpsfeed"), fifo, dir / "log.nmea", dir / "err.txt"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sampleuntil(fifo, answer(viewerline(FIXES[1]))), answer(viewerline(FIXES[1])));
    // The end of the input is no reason to end: the last fix is still fresh.
    pause(1.5);
    EXPECT_EQ(sample(fifo), answer(viewerline(FIXES[1])));
    EXPECT_EQ(slurp(dir / "err.txt"), "karvo-gpsfeed: standard input: end of data; trying again every second\n");
    kill(pid, SIGINT);
    EXPECT_EQ(waitchild(pid, 10), 0);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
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
         }) {
        args.insert(args.begin(), "karvo-gpsfeed");
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args.back();
        EXPECT_NE(r.err.find("karvo-gpsfeed"), std::string::npos);
        EXPECT_FALSE(exists(dir / "f"));
    }
}

// A GPS daemon stand-in: listens on the loopback address, takes the watch command of
// every client and sends its JSON greeting and the NMEA it is given.
struct GpsdStandin {
    int listener = -1;
    int port = 0;
    std::atomic<bool> running{true};
    std::atomic<int> clients{0};
    std::mutex lock;
    std::string watch; // the first command a client sent
    std::string nmea;
    std::thread server;

    explicit GpsdStandin(const std::string &stream) : nmea(stream)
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
            for (int i = 0; running && (n > 1 || i < 20); i++) {
                if (send(c, nmea.data(), nmea.size(), MSG_NOSIGNAL) < 0)
                    break;
                pause(0.1);
            }
            close(c);
        }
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

// ---------------------------------------------------------------------------------------
// Frugality: the CPU time the kernel counted for the feeder, from /proc (a resource
// check: the time it used, not how fast it was).

long cputicks(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    long utime = 0, stime = 0;
    // Fields after the name: state, then 10 more before utime (field 14) and stime.
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

long residentkb(pid_t pid)
{
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// The resident memory may grow by this much after the start: nothing that grows with the
// sentences or the readers. AddressSanitizer's quarantine keeps freed blocks resident.
#if defined(__SANITIZE_ADDRESS__)
const long FLAT_KB = 2048;
#else
const long FLAT_KB = 64;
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

} // namespace
