#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

const int SEARCH_SPEEDS[6] = {4800, 9600, 19200, 38400, 57600, 115200};
const double SEARCH_SECONDS = 2.0;
const double SILENT_SECONDS = 10.0;
const int GULP_BYTES = 4096;
const double REST_SECONDS = 0.02;

static const double RETRY_SECONDS = 1.0;
static const double CONNECT_SECONDS = 5.0;
static const char *const DEFAULT_GPSD_PORT = "2947";
// Raw mode: the daemon passes the receiver's own NMEA lines on as they came.
static const char WATCH[] = "?WATCH={\"enable\":true,\"raw\":1}\n";

static int termiosspeed(int fd, int baud);
int (*setlinespeed)(int fd, int baud) = termiosspeed;

static void opensource(Source *s, double now);
static const char *openserial(Source *s, double now);
static const char *opengpsd(Source *s, double now);
static void finishlookup(Source *s, double now);
static const char *connectgpsd(Source *s, const Address &a, double now);
static void finishconnect(Source *s, double now);
static void startsearch(Source *s, double now);
static void nextspeed(Source *s, double now);
static void lose(Source *s, double now, const char *why);
static void recover(Source *s);
static void dropbacklog(Source *s);
static speed_t speedconstant(int baud);

int parsesource(const char *text, Source *s)
{
    s->name = text;
    if (strcmp(text, "-") == 0) {
        s->kind = SOURCE_STDIN;
        s->name = "standard input";
        return 0;
    }
    if (strncmp(text, "gpsd:", 5) != 0) {
        s->kind = SOURCE_SERIAL;
        return 0;
    }
    s->kind = SOURCE_GPSD;
    std::string rest = text + 5;
    size_t colon = rest.rfind(':');
    // "[::1]:2947": a numeric IPv6 address in brackets.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return 1;
        // For "[::1]:2947" the bracket closes at index 4, so three characters from index 1 give
        // "::1". The port's colon is looked for from there on, past those inside the address.
        s->host = rest.substr(1, close - 1);
        colon = rest.find(':', close);
    } else {
        s->host = rest.substr(0, colon);
    }
    s->port = colon == std::string::npos ? DEFAULT_GPSD_PORT : rest.substr(colon + 1);
    // A colon with nothing after it leaves an empty port, which is refused rather than replaced by
    // the default.
    if (s->host.empty() || s->port.empty() || s->port.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    return 0;
}

void tendsource(Source *s, double now)
{
    if (s->resting && now >= s->restuntil)
        s->resting = false;
    if (now < s->due)
        return;
    if (s->fd < 0)
        opensource(s, now);
    else if (s->resolving)
        lose(s, now, "no answer from the name service in 3 s");
    else if (s->connecting)
        lose(s, now, "no answer");
    else if (s->searching)
        nextspeed(s, now);
    else if (s->kind == SOURCE_GPSD)
        lose(s, now, "no data for 10 s");
}

short sourceevents(const Source *s)
{
    if (s->fd < 0 || s->resting)
        return 0;
    return s->connecting ? POLLOUT : POLLIN;
}

double sourcewake(const Source *s, double look)
{
    double until = s->fd < 0 || s->connecting || s->searching || s->kind == SOURCE_GPSD ? std::min(look, s->due) : look;
    return s->resting ? std::min(until, s->restuntil) : until;
}

void readsource(Source *s, short revents, double now, std::vector<std::string> *sentences)
{
    if (s->fd < 0 || revents == 0)
        return;
    if (s->resolving) {
        finishlookup(s, now);
        return;
    }
    if (s->connecting) {
        finishconnect(s, now);
        return;
    }
    char bytes[GULP_BYTES];
    ssize_t n = read(s->fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && !(revents & (POLLHUP | POLLERR)))
        return;
    if (n <= 0) {
        lose(s, now, n == 0 ? "end of data" : strerror(errno));
        return;
    }
    // A daemon greets and answers the watch before its first sentence: it is receiving
    // again only with that sentence, so one that stays silent after its greeting is said
    // once, however often it is connected again.
    if (s->kind == SOURCE_GPSD)
        s->due = now + SILENT_SECONDS;
    else
        recover(s);
    size_t before = sentences->size();
    feedbytes(&s->lines, bytes, (size_t)n, [&](const std::string &line) { sentences->push_back(line); });
    if (s->kind == SOURCE_GPSD && sentences->size() > before)
        recover(s);
    if (n == (ssize_t)sizeof bytes) {
        s->resting = true;
        s->restuntil = now + REST_SECONDS;
        dropbacklog(s);
    }
    if (s->searching)
        for (size_t i = before; i < sentences->size(); i++)
            if (checkedsentence((*sentences)[i])) {
                s->searching = false;
                fprintf(stderr, "karvo-gpsfeed: %s: NMEA at %d baud\n", s->name.c_str(),
                        SEARCH_SPEEDS[s->speedindex]);
                break;
            }
}

int parsebaud(const char *text, int *baud)
{
    char *end = nullptr;
    long b = strtol(text, &end, 10);
    // The range is checked before the cast to int. Speeds outside the search list, such as 230400,
    // are accepted when speedconstant knows them.
    if (end == text || *end != '\0' || b <= 0 || b > 1000000 || speedconstant((int)b) == B0)
        return 1;
    *baud = (int)b;
    return 0;
}

void closesource(Source *s)
{
    if (s->resolving)
        droplookup(&s->lookup);
    else if (s->fd >= 0 && s->kind != SOURCE_STDIN)
        close(s->fd);
    s->fd = -1;
    s->resolving = false;
}

static void opensource(Source *s, double now)
{
    const char *why = s->kind == SOURCE_GPSD ? opengpsd(s, now) : s->kind == SOURCE_STDIN ? nullptr : openserial(s, now);
    if (why) {
        if (!s->faulted)
            fprintf(stderr, "karvo-gpsfeed: %s: %s; trying again every second\n", s->name.c_str(), why);
        s->faulted = true;
        s->due = now + RETRY_SECONDS;
        return;
    }
    if (s->kind == SOURCE_STDIN)
        s->fd = 0;
    resetlines(&s->lines);
}

// Opened without becoming the controlling terminal and without waiting for a modem's
// carrier; read as raw 8N1 bytes. Null, or the reason it cannot be opened.
static const char *openserial(Source *s, double now)
{
    int fd = open(s->name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return strerror(errno);
    // Set before startsearch, which changes the speed through s->fd.
    s->fd = fd;
    s->searching = false;
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return nullptr; // a file or FIFO: bytes without a line
    cfmakeraw(&t);
    t.c_cflag &= ~(tcflag_t)(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    if (s->fixedbaud > 0)
        setlinespeed(fd, s->fixedbaud);
    else
        startsearch(s, now);
    return nullptr;
}

// A numeric address is connected at once; a name is looked up first (lookup.h).
static const char *opengpsd(Source *s, double now)
{
    Address a;
    if (numericaddress(s->host, s->port, &a))
        return connectgpsd(s, a, now);
    const char *why = startlookup(&s->lookup, s->host, s->port);
    if (why)
        return why;
    s->fd = s->lookup.wake;
    s->resolving = true;
    s->due = now + LOOKUP_SECONDS;
    return nullptr;
}

static void finishlookup(Source *s, double now)
{
    Address a;
    const char *why = endlookup(&s->lookup, &a);
    s->fd = -1;
    s->resolving = false;
    if (!why)
        why = connectgpsd(s, a, now);
    if (why)
        lose(s, now, why);
}

static const char *connectgpsd(Source *s, const Address &a, double now)
{
    int fd = socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd >= 0 && connect(fd, (const struct sockaddr *)&a.address, a.length) != 0 && errno != EINPROGRESS) {
        int e = errno;
        close(fd);
        fd = -1;
        errno = e;
    }
    if (fd < 0)
        return strerror(errno);
    s->fd = fd;
    s->connecting = true;
    s->due = now + CONNECT_SECONDS;
    return nullptr;
}

static void finishconnect(Source *s, double now)
{
    int e = 0;
    socklen_t size = sizeof e;
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0)
        e = errno;
    if (e == 0 && send(s->fd, WATCH, sizeof WATCH - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof WATCH - 1))
        e = errno ? errno : EIO;
    if (e != 0) {
        lose(s, now, strerror(e));
        return;
    }
    s->connecting = false;
    s->due = now + SILENT_SECONDS;
}

// Runs at each open without a fixed speed, so a receiver plugged in again is searched from 4800. A
// full round of six speeds takes about 12 seconds.
static void startsearch(Source *s, double now)
{
    s->searching = true;
    s->searchedall = false;
    s->speedindex = 0;
    setlinespeed(s->fd, SEARCH_SPEEDS[0]);
    s->due = now + SEARCH_SECONDS;
}

// No checked sentence at this speed: the next one, and round again after the last.
static void nextspeed(Source *s, double now)
{
    s->speedindex++;
    if (s->speedindex == (int)(sizeof SEARCH_SPEEDS / sizeof SEARCH_SPEEDS[0])) {
        if (!s->searchedall)
            fprintf(stderr, "karvo-gpsfeed: %s: no NMEA at any speed from 4800 to 115200 baud yet; still trying\n",
                    s->name.c_str());
        s->searchedall = true;
        s->speedindex = 0;
    }
    // A sentence begun at the old speed must not be continued with bytes of the new one.
    resetlines(&s->lines);
    setlinespeed(s->fd, SEARCH_SPEEDS[s->speedindex]);
    s->due = now + SEARCH_SECONDS;
}

// End of data, EIO or ENODEV (a USB receiver pulled out), a dropped connection: closed,
// and opened again in a second.
static void lose(Source *s, double now, const char *why)
{
    // Standard input cannot be opened again: said once, and never read again; the
    // readers get the last fix while it is fresh, then void lines.
    if (s->kind == SOURCE_STDIN) {
        fprintf(stderr, "karvo-gpsfeed: %s: %s; no more fixes from it\n", s->name.c_str(), why);
        s->fd = -1;
        s->due = HUGE_VAL;
        return;
    }
    if (!s->faulted)
        fprintf(stderr, "karvo-gpsfeed: %s: %s; trying again every second\n", s->name.c_str(), why);
    s->faulted = true;
    closesource(s);
    s->connecting = s->searching = false;
    s->due = now + RETRY_SECONDS;
}

// Said when bytes come again, not at the open: standard input at its end opens at once
// and ends again.
static void recover(Source *s)
{
    if (s->faulted)
        fprintf(stderr, "karvo-gpsfeed: %s: receiving again\n", s->name.c_str());
    // Cleared so that the next fault is reported again.
    s->faulted = false;
}

// A daemon's socket can hold megabytes: one that sends more than the feeder reads would be
// read ever later, its fixes seconds old. What waits beyond four gulps is thrown away
// unread (a pipe or a serial line holds little, and its writer waits or loses bytes).
static void dropbacklog(Source *s)
{
    int waiting = 0;
    if (s->kind != SOURCE_GPSD || ioctl(s->fd, FIONREAD, &waiting) != 0 || waiting <= 4 * GULP_BYTES)
        return;
    ssize_t dropped = recv(s->fd, nullptr, (size_t)waiting, MSG_TRUNC | MSG_DONTWAIT);
    if (dropped > 0)
        resetlines(&s->lines);
}

static int termiosspeed(int fd, int baud)
{
    struct termios t;
    speed_t speed = speedconstant(baud);
    if (speed == B0 || tcgetattr(fd, &t) != 0)
        return 1;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return 1;
    tcflush(fd, TCIFLUSH); // bytes read at the speed before are no sentences
    return 0;
}

// B0 marks a speed that is not in the table. In termios it means hanging up the line, so callers
// must test for it before setting a speed.
static speed_t speedconstant(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}
