// Plays the lines of an NMEA log into a FIFO the way the device's GPS daemon feeds the
// viewer. The viewer opens the FIFO for every sample, reads once, throws the first line
// away and takes the second, so every read gets one log line framed by its neighbours:
// the line before it (to be thrown away), the line itself and the line after it (so the
// taken line does not end the data). Each read moves on by one line.
#include "usage.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

static const char USAGE[] =
    "usage: karvo-nmea-replay LOG FIFO [--rate LINES_PER_SECOND] [--loop]\n";
static const char ABOUT[] =
    "Feeds the lines of the NMEA log LOG into FIFO (made when missing) as a GPS daemon\n"
    "would, one line for every reader; --loop starts again after the last line.\n";

// How long unread data may wait for a reader while none holds the FIFO.
static const int READER_GRACE_MS = 500;
static const int POLL_MS = 1;

static std::vector<std::string> loglines;
static const char *fifopath;
static double rate; // lines per second; 0 plays as fast as readers come
static bool loop;
static int fifofd = -1;

static void parseargs(int argc, char **argv);
static void readlog(const char *path);
static void makefifo(const char *path);
static bool offerline(size_t index);
static std::string framedline(size_t index);
static bool waittaken(int fd);
static void waitseconds(double seconds);
[[noreturn]] static void fail(const char *what, const char *detail);

int main(int argc, char **argv)
{
    parseargs(argc, argv);
    readlog(argv[1]);
    makefifo(fifopath);
    // A reader that closes before the data is written must not kill the player.
    signal(SIGPIPE, SIG_IGN);

    size_t index = 0;
    for (;;) {
        if (offerline(index)) {
            index++;
            if (rate > 0)
                waitseconds(1.0 / rate);
        }
        if (index == loglines.size()) {
            if (!loop)
                return 0;
            index = 0;
        }
    }
}

static void parseargs(int argc, char **argv)
{
    int answered = answerargs(argc, argv, 2, argc, USAGE, ABOUT);
    if (answered >= 0)
        exit(answered);
    fifopath = argv[2];
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--loop") == 0) {
            loop = true;
        } else if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            char *end = nullptr;
            rate = strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(rate > 0) || !std::isfinite(rate)) {
                fprintf(stderr, "karvo-nmea-replay: bad rate %s\n", argv[i]);
                exit(2);
            }
        } else {
            fputs(USAGE, stderr);
            exit(2);
        }
    }
}

// Every line keeps its own ending (a carriage return before the line feed stays); a
// last line without a line feed gets one.
static void readlog(const char *path)
{
    FILE *log = fopen(path, "r");
    if (log == nullptr)
        fail(path, strerror(errno));
    std::string line;
    int c;
    while ((c = fgetc(log)) != EOF) {
        line += (char)c;
        if (c == '\n') {
            loglines.push_back(line);
            line.clear();
        }
    }
    fclose(log);
    if (!line.empty())
        loglines.push_back(line + "\n");
    if (loglines.empty())
        fail(path, "no lines");
}

static void makefifo(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            fail(path, "exists and is not a FIFO");
        return;
    }
    if (mkfifo(path, 0666) != 0)
        fail(path, strerror(errno));
}

// Writes the framed line in one write, which a pipe delivers whole, and waits until a
// reader has taken it. The write end stays open from line to line: a reader that has read
// may still hold its end when the next line is written, and that line then waits in the
// pipe for the next reader instead of being lost. When no reader is left (the write fails,
// or the line stays unread) the FIFO is opened again, which waits for the next reader, and
// the same line is offered once more.
static bool offerline(size_t index)
{
    if (fifofd < 0) {
        fifofd = open(fifopath, O_WRONLY);
        if (fifofd < 0) {
            if (errno == EINTR)
                return false;
            fail(fifopath, strerror(errno));
        }
    }
    std::string data = framedline(index);
    ssize_t written = write(fifofd, data.data(), data.size());
    if (written == (ssize_t)data.size() && waittaken(fifofd))
        return true;
    close(fifofd);
    fifofd = -1;
    return false;
}

static std::string framedline(size_t index)
{
    size_t n = loglines.size();
    return loglines[(index + n - 1) % n] + loglines[index] + loglines[(index + 1) % n];
}

// True once the pipe is empty. A pipe's write end reports an error condition while no
// reader holds the other end; readers come back within moments, so the data is given
// up only after a grace period without one.
static bool waittaken(int fd)
{
    int graceleft = READER_GRACE_MS;
    for (;;) {
        int pending = 0;
        if (ioctl(fd, FIONREAD, &pending) != 0 || pending == 0)
            return true;
        struct pollfd p = {fd, 0, 0};
        int r = poll(&p, 1, POLL_MS);
        if (r > 0 && (p.revents & POLLERR)) {
            graceleft -= POLL_MS;
            if (graceleft <= 0)
                return false;
            usleep(POLL_MS * 1000);
        }
    }
}

static void waitseconds(double seconds)
{
    if (seconds > 3600.0)
        seconds = 3600.0; // a rate so low is a typing error, not a plan
    struct timespec t;
    t.tv_sec = (time_t)seconds;
    t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
        ;
}

[[noreturn]] static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "karvo-nmea-replay: %s: %s\n", what, detail);
    exit(1);
}
