// karvo-gpsfeed: the card's GPS feeder. Reads a receiver's NMEA sentences and answers
// every reader of the viewer's GPS FIFO with one line the viewer reads right: a "$GPRMC"
// line made from the latest valid RMC sentence of any talker, or a void one when no fix
// is fresh, so that "GPS-Pos" always ends. The program sleeps in poll(2) between the
// receiver's bytes and its looks for a reader; it never ends by itself, only on SIGTERM
// or SIGINT, removing the FIFO when it made it. With --track it also keeps the track on
// the card (gpsfeed/track.h).
#include "gpsfeed/fifo.h"
#include "gpsfeed/rmcline.h"
#include "gpsfeed/rmcpace.h"
#include "gpsfeed/source.h"
#include "gpsfeed/track.h"
#include "stopsignals.h"
#include "usage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <time.h>
#include <vector>

static const char USAGE[] = "usage: karvo-gpsfeed SOURCE FIFO [--baud N|auto] [--stale SECONDS] [--track DIR]\n";
static const char ABOUT[] =
    "Reads NMEA from SOURCE (a serial device such as /dev/ttyUSB0, - for standard input,\n"
    "or gpsd:HOST[:PORT] for a GPS daemon, port 2947 by default) and answers every reader\n"
    "of FIFO with one $GPRMC line of the latest valid fix, or a void one when no fix is\n"
    "newer than --stale seconds (default 3) or 2.5 times the receiver's interval between\n"
    "RMC sentences, whichever is longer (at most 30). FIFO is made with mode 0600 when\n"
    "missing, and then removed at the end. --baud auto (the default) tries 4800 to 115200\n"
    "baud and keeps the first speed that gives NMEA sentences with valid checksums.\n"
    "--track DIR appends the receiver's RMC and GGA sentences of every fix that moved more\n"
    "than 5 m or came a minute after the last one to DIR/track-YYYY-MM-DD.nmea (UTC).\n";

struct Options {
    Source source;
    std::string fifo;
    double stale = 3.0;
    std::string track; // empty: no track
};

struct Latest {
    std::string line; // the viewer's line of the latest fix
    double at = -1e9;  // when it came, monotonic seconds
    RmcPace pace;
};

static int parseargs(int argc, char **argv, Options *o);
static void takesentences(std::vector<std::string> *sentences, double now, Latest *latest, Track *track);
static std::string answerfor(const Latest &latest, double now, double stale);
static int waitms(double now, double until);

int main(int argc, char **argv)
{
    Options o;
    int r = parseargs(argc, argv, &o);
    if (r >= 0)
        return r;
    Fifo fifo;
    std::string why;
    if (makefifo(o.fifo, &fifo, &why) != 0) {
        fprintf(stderr, "karvo-gpsfeed: %s\n", why.c_str());
        return 1;
    }
    // A reader that closes before the answer is written must not end the feeder.
    signal(SIGPIPE, SIG_IGN);
    sigset_t waiting = catchstop();
    // After catchstop: the track's writer thread starts with the stop signals blocked.
    Track track;
    if (!o.track.empty())
        starttrack(&track, o.track);

    Source &s = o.source;
    Latest latest;
    std::vector<std::string> sentences;
    double look = 0;
    while (!stoprequested) {
        double now = monotonicseconds();
        tendsource(&s, now);
        if (now >= look) {
            answerreader(&fifo, answerfor(latest, now, o.stale));
            look = now + READER_LOOK_MS / 1000.0;
        }
        struct pollfd p = {s.fd, sourceevents(&s), 0};
        int ms = waitms(now, sourcewake(&s, look));
        struct timespec t = {ms / 1000, ms % 1000 * 1000000L};
        int ready = ppoll(&p, p.events ? 1 : 0, &t, &waiting);
        if (ready > 0) {
            readsource(&s, p.revents, monotonicseconds(), &sentences);
            takesentences(&sentences, monotonicseconds(), &latest, &track);
        }
        tracktick(&track, monotonicseconds());
    }
    closesource(&s);
    endtrack(&track);
    // Only a FIFO made here goes; one that was there before stays as it was.
    removefifo(&fifo, answerfor(latest, monotonicseconds(), o.stale));
    return 0;
}

// -h and --help ask for help only where an option goes: alone, or after SOURCE FIFO. A
// SOURCE or FIFO that begins with "-" (but standard input's "-") is a mistake, such as a
// receiver's name that karvo.sh read from a card, and is refused with the usage.
static int parseargs(int argc, char **argv, Options *o)
{
    bool help = argc == 2 && ishelp(argv[1]);
    for (int i = 3; i < argc; i += 2)
        help = help || ishelp(argv[i]);
    if (help) {
        fputs(USAGE, stdout);
        fputs(ABOUT, stdout);
        return 0;
    }
    if (argc < 3 || argc > 9 || (argv[1][0] == '-' && argv[1][1] != '\0') || argv[2][0] == '-') {
        fputs(USAGE, stderr);
        return 2;
    }
    if (parsesource(argv[1], &o->source) != 0) {
        fprintf(stderr, "karvo-gpsfeed: bad source '%s' (gpsd:HOST[:PORT])\n", argv[1]);
        return 2;
    }
    o->fifo = argv[2];
    for (int i = 3; i < argc; i += 2) {
        std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--baud" && value) {
            if (strcmp(value, "auto") == 0) {
                o->source.fixedbaud = 0;
            } else if (parsebaud(value, &o->source.fixedbaud) != 0) {
                fprintf(stderr, "karvo-gpsfeed: bad speed '%s' (auto, 4800, 9600, ..., 115200)\n", value);
                return 2;
            }
        } else if (a == "--track" && value && *value) {
            o->track = value;
        } else if (a == "--stale" && value) {
            char *end = nullptr;
            o->stale = strtod(value, &end);
            if (end == value || *end != '\0' || !(o->stale > 0) || o->stale > 86400) {
                fprintf(stderr, "karvo-gpsfeed: bad staleness '%s' (seconds above 0)\n", value);
                return 2;
            }
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    return -1;
}

static void takesentences(std::vector<std::string> *sentences, double now, Latest *latest, Track *track)
{
    for (const std::string &sentence : *sentences) {
        noterms(&latest->pace, sentence, now);
        tracksentence(track, sentence, now);
        std::string line = viewerrmc(sentence);
        if (!line.empty()) {
            latest->line = line;
            latest->at = now;
        }
    }
    sentences->clear();
}

// The viewer throws away what comes before its read's first line feed and the read's
// very last byte, and takes the line between the first two line feeds: so a line feed
// first, the line with its line end, and one more line feed to be dropped.
static std::string answerfor(const Latest &latest, double now, double stale)
{
    bool fresh = !latest.line.empty() && now - latest.at <= freshfor(latest.pace, stale);
    return "\n" + (fresh ? latest.line : voidrmc()) + "\r\n\n";
}

static int waitms(double now, double until)
{
    double ms = std::ceil((until - now) * 1000.0);
    return ms < 0 ? 0 : ms > 60000 ? 60000 : (int)ms;
}
