#include "source.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

const int SEARCH_SPEEDS[6] = {4800, 9600, 19200, 38400, 57600, 115200};
const double SEARCH_SECONDS = 2.0;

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
static void finishconnect(Source *s, double now);
static void startsearch(Source *s, double now);
static void nextspeed(Source *s, double now);
static void lose(Source *s, double now, const char *why);
static void recover(Source *s);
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
        s->host = rest.substr(1, close - 1);
        colon = rest.find(':', close);
    } else {
        s->host = rest.substr(0, colon);
    }
    s->port = colon == std::string::npos ? DEFAULT_GPSD_PORT : rest.substr(colon + 1);
    if (s->host.empty() || s->port.empty() || s->port.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    return 0;
}

void tendsource(Source *s, double now)
{
    if (now < s->due)
        return;
    if (s->fd < 0)
        opensource(s, now);
    else if (s->connecting)
        lose(s, now, "no answer");
    else if (s->searching)
        nextspeed(s, now);
}

short sourceevents(const Source *s)
{
    if (s->fd < 0)
        return 0;
    return s->connecting ? POLLOUT : POLLIN;
}

void readsource(Source *s, short revents, double now, std::vector<std::string> *sentences)
{
    if (s->fd < 0 || revents == 0)
        return;
    if (s->connecting) {
        finishconnect(s, now);
        return;
    }
    char bytes[512];
    ssize_t n = read(s->fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && !(revents & (POLLHUP | POLLERR)))
        return;
    if (n <= 0) {
        lose(s, now, n == 0 ? "end of data" : strerror(errno));
        return;
    }
    recover(s);
    size_t before = sentences->size();
    feedbytes(&s->lines, bytes, (size_t)n, [&](const std::string &line) { sentences->push_back(line); });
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
    if (end == text || *end != '\0' || b <= 0 || b > 1000000 || speedconstant((int)b) == B0)
        return 1;
    *baud = (int)b;
    return 0;
}

void closesource(Source *s)
{
    if (s->fd >= 0 && s->kind != SOURCE_STDIN)
        close(s->fd);
    s->fd = -1;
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

static const char *opengpsd(Source *s, double now)
{
    struct addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    // A static program finds names only where the C library's name services can be
    // loaded, which a card does not have: the daemon on the device itself is found by
    // its address.
    std::string host = s->host == "localhost" ? "127.0.0.1" : s->host;
    int r = getaddrinfo(host.c_str(), s->port.c_str(), &hints, &found);
    if (r != 0)
        return gai_strerror(r);
    int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        int e = errno;
        close(fd);
        fd = -1;
        errno = e;
    }
    freeaddrinfo(found);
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
}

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
    if (s->kind != SOURCE_STDIN)
        close(s->fd);
    s->fd = -1;
    s->connecting = s->searching = false;
    s->due = now + RETRY_SECONDS;
}

// Said when bytes come again, not at the open: standard input at its end opens at once
// and ends again.
static void recover(Source *s)
{
    if (s->faulted)
        fprintf(stderr, "karvo-gpsfeed: %s: receiving again\n", s->name.c_str());
    s->faulted = false;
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
